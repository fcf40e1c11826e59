/*
 * Tests the layer that turns desk section names into POSIX shared memory and maps it. Two table
 * tests cover the pure checks, on section names and session ids, without creating anything. The
 * others go through the real calls in order: CreateSection makes the object, OpenSection finds it
 * by name, and MapSection takes over the handle and gives access to the bytes. A section lives
 * under its name until it is unlinked, so the fixture removes it after each test.
 */
#include "shmem/section.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shmem/test_sections.h"

namespace qv::shmem {
namespace {

struct NameCase {
  std::string section_name;
  std::string posix_name;  // empty: refused
};

TEST(SectionTest, PosixNamesDropTheDeskPrefixAndRefuseUnsafeNames) {
  const NameCase cases[] = {
      {"Local\\qvdesk_capture_abc", "/qvdesk_capture_abc"},
      {"Global\\qvdesk_input_x-1.2", "/qvdesk_input_x-1.2"},
      {"QVAudio_abc", "/QVAudio_abc"},
      {"Local\\Global\\x", ""},  // one prefix only; the backslash left is refused
      {"Local\\", ""},
      {"", ""},
      {"Local\\a/b", ""},
      {"Local\\..", ""},
      {"Local\\a b", ""},
      {std::string("Local\\a\0b", 9), ""},
      {"Local\\" + std::string(251, 'a'), ""},
  };
  for (const NameCase& c : cases) {
    auto posix_name = PosixSectionName(c.section_name);
    if (c.posix_name.empty()) {
      EXPECT_FALSE(posix_name) << c.section_name;
    } else {
      ASSERT_TRUE(posix_name) << c.section_name << ": " << posix_name.error().message();
      EXPECT_EQ(*posix_name, c.posix_name);
    }
  }
}

struct SessionIdCase {
  std::string id;
  std::string error;  // empty: accepted
};

// Lengths 128 and 129 sit on either side of the limit. The error names the first refused byte,
// counted from 0: in "../etc" the dots pass and the slash at 2 does not. Checking goes by bytes,
// so a two-byte UTF-8 letter is reported by its first byte, 0xC3.
TEST(SectionTest, SessionIdsAreOneTo128SafeBytes) {
  const SessionIdCase cases[] = {
      {"default", ""},
      {"pid_77", ""},
      {"3f2a9c1e-0b7d-4e8a-9f10-2c4d6e8fa0b1", ""},
      {std::string(128, 'z'), ""},
      {"", "invalid session id: empty"},
      {std::string(129, 'z'), "invalid session id: 129 bytes, longer than 128"},
      {"../etc", "invalid session id: byte 0x2F at position 2 is not one of A-Z a-z 0-9 . _ -"},
      {"a\\b", "invalid session id: byte 0x5C at position 1 is not one of A-Z a-z 0-9 . _ -"},
      {"a\nb", "invalid session id: byte 0x0A at position 1 is not one of A-Z a-z 0-9 . _ -"},
      {"caf\xC3\xA9",
       "invalid session id: byte 0xC3 at position 3 is not one of A-Z a-z 0-9 . _ -"},
  };
  for (const SessionIdCase& c : cases) {
    Status status = ValidateSessionId(c.id);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << c.id << ": " << status.error().message();
    } else {
      ASSERT_FALSE(status) << c.id;
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

class SectionFileTest : public ::testing::Test {
 protected:
  // The result is ignored because a test may have unlinked the section already or never created
  // it.
  ~SectionFileTest() override { (void)UnlinkSection(name_); }
  const std::string name_ = "Local\\" + qv::testing::UniqueSessionId();
};

TEST_F(SectionFileTest, OpenedSectionMapsWholeAndSharesTheCreatorsBytes) {
  // 10,000 is not a multiple of the usual 4096-byte page, so a size rounded up to whole pages
  // would show. The text fills the last ten bytes, 9,990 to 9,999.
  auto created = CreateSection(name_, 10'000);
  ASSERT_TRUE(created) << created.error().message();
  std::memcpy(created->data() + 9'990, "0123456789", 10);

  auto handle = OpenSection(name_, Access::kReadWrite);
  ASSERT_TRUE(handle) << handle.error().message();
  auto mapping = MapSection(std::move(*handle));
  ASSERT_TRUE(mapping) << mapping.error().message();
  ASSERT_EQ(mapping->size(), 10'000u);
  EXPECT_EQ(std::memcmp(mapping->data() + 9'990, "0123456789", 10), 0);
  EXPECT_GE(mapping->handle(), 0);
  // Writes in the other direction, from the opened mapping to the creator's, so a private copy
  // would not pass.
  mapping->data()[0] = 42;
  EXPECT_EQ(created->data()[0], 42);
}

TEST_F(SectionFileTest, ReadOnlyMappingOfAPrefix) {
  // The mapping returned here is destroyed at once; the section stays available under its name.
  ASSERT_TRUE(CreateSection(name_, 8192));
  auto handle = OpenSection(name_, Access::kReadOnly);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->access(), Access::kReadOnly);
  auto mapping = MapSection(std::move(*handle), 4096);
  ASSERT_TRUE(mapping) << mapping.error().message();
  EXPECT_EQ(mapping->size(), 4096u);
}

TEST_F(SectionFileTest, MappingMoreThanTheSectionHoldsIsRefused) {
  ASSERT_TRUE(CreateSection(name_, 100));
  auto handle = OpenSection(name_, Access::kReadOnly);
  ASSERT_TRUE(handle);
  // The refusal has to come from MapSection: mmap itself can map past the end of an object, and
  // the process would only fault on touching those pages.
  auto mapping = MapSection(std::move(*handle), 96'064);
  ASSERT_FALSE(mapping);
  EXPECT_EQ(mapping.error().message(), "section is 100 bytes, shorter than the 96064 bytes to map");
}

TEST_F(SectionFileTest, MissingAndUnlinkedSectionsFailWithTheSystemText) {
  auto missing = OpenSection(name_, Access::kReadWrite);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");

  ASSERT_TRUE(CreateSection(name_, 64));
  ASSERT_TRUE(UnlinkSection(name_));
  EXPECT_FALSE(OpenSection(name_, Access::kReadWrite));
  EXPECT_FALSE(UnlinkSection(name_));
}

TEST_F(SectionFileTest, RecreatingKeepsTheOldMappingIntact) {
  auto first = CreateSection(name_, 1 << 20);
  ASSERT_TRUE(first);
  // Marks the last byte of the first section, far beyond the 4096 bytes of the second, so it can
  // survive only if the old object keeps its full size.
  first->data()[(1 << 20) - 1] = 7;
  auto second = CreateSection(name_, 4096);
  ASSERT_TRUE(second);
  // A truncated object would fault here; the old mapping keeps its own object.
  EXPECT_EQ(first->data()[(1 << 20) - 1], 7);
  EXPECT_EQ(second->data()[0], 0);
}

}  // namespace
}  // namespace qv::shmem
