// Atomic access to one field of a record that lives in shared memory. The layout records are
// packed, so a field cannot be bound to a reference directly; this takes its address from the
// record's base and offset and checks the alignment that atomic access needs.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace qv::desk {

template <class T>
std::atomic_ref<T> AtomicAt(void* record, size_t offset) {
  auto* field = reinterpret_cast<T*>(static_cast<uint8_t*>(record) + offset);
  assert(reinterpret_cast<uintptr_t>(field) % std::atomic_ref<T>::required_alignment == 0);
  return std::atomic_ref<T>(*field);
}

}  // namespace qv::desk

// The field `field` of the record at `record_ptr` (of type `Record`) as a std::atomic_ref.
#define QV_ATOMIC_FIELD(record_ptr, Record, field) \
  ::qv::desk::AtomicAt<decltype(Record::field)>((record_ptr), offsetof(Record, field))
