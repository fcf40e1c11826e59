// A process-wide input ring over a real section for the command tests, removed again (with the
// last mouse position reset) when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "shmem/input_ring_fixture.h"
#include "shmem/shared.h"

namespace qv::input {

class InputCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ring = shmem::NewSharedMemoryBySessionID(desk_.session_id(), 0);
    ASSERT_TRUE(ring) << ring.error().message();
    shmem::SetLastMousePosition(0, 0);
  }
  ~InputCommandTest() override {
    shmem::SetSharedMemory(nullptr);
    shmem::SetLastMousePosition(0, 0);
  }

  uint64_t Written() const { return desk_.ring().WriteIndex; }

  qv::testing::InputRingFixture desk_;
};

}  // namespace qv::input
