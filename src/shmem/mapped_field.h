// Atomic access to one field of a record that lives in a mapped section, for the agent and the
// desk alike. The records are packed (their layout is shared between the two), so a field cannot
// be bound to a reference directly; this reaches it through its offset after checking at compile
// time that the offset suits an atomic of the field's type. Every record starts at the start of
// its section, and sections are mapped at page boundaries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace qv::shmem {

template <class T, size_t kOffset>
std::atomic_ref<T> MappedField(uint8_t* base) {
  static_assert(kOffset % std::atomic_ref<T>::required_alignment == 0,
                "shared field is not aligned for atomic access");
  static_assert(std::atomic_ref<T>::is_always_lock_free, "shared field must be lock-free");
  return std::atomic_ref<T>(*std::launder(reinterpret_cast<T*>(base + kOffset)));
}

}  // namespace qv::shmem

// The atomic view of Record::Field in the section whose record starts at base.
#define QV_MAPPED_FIELD(base, Record, Field) \
  ::qv::shmem::MappedField<decltype(Record::Field), offsetof(Record, Field)>(base)
