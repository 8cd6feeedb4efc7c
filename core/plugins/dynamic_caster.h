// Cast by name: how the host and the other components of the process reach an
// interface of an add-on object without sharing type information with it.
//
// An object that offers interfaces derives from Common::DynamicCasterImpl and,
// in its constructor, enters each interface under its key: the platform
// type-name string of a pointer to the interface (what typeid(T*).name()
// yields with g++). A caller passes the same key and casts the untyped result
// back to a pointer to that interface.
//
//   // Registration, in the constructor of the offering class:
//   SetCastEntry(Statistics::kCounterServiceKey,
//                static_cast<Statistics::CounterService*>(this));
//
//   // Lookup, by any holder of a Common::DynamicCaster:
//   auto* service = static_cast<Statistics::CounterService*>(
//       caster.CastByName("PN10Statistics14CounterServiceE"));
//   if (service == nullptr) { ... the object does not offer it ... }
//
// Keys are compared byte by byte over the whole string: no demangling, no
// case folding, no base-class walk. An object offers exactly the interfaces
// it entered.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef CORE_PLUGINS_DYNAMIC_CASTER_H_
#define CORE_PLUGINS_DYNAMIC_CASTER_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/non_copyable.h"

namespace Common {

// The cast-by-name interface. Table of virtual operations: destructor, deleting
// destructor, CastByName.
class DynamicCaster : private NonCopyable {
 public:
  virtual ~DynamicCaster() = default;

  // Returns the address of this object's part of the interface named by
  // `key` (a zero-terminated type key, see above), or null when `key` is null
  // or the object does not offer that interface. Never throws.
  virtual void* CastByName(const char* key) = 0;
};

// The cast map that backs CastByName. Filled by the constructors of the
// derived classes and read-only afterwards, so lookups may run on any thread
// once the object is constructed.
//
// Header-only, so that a host built from the same headers can offer its own
// components without linking any code of the add-on.
class DynamicCasterImpl : public virtual DynamicCaster {
 public:
  void* CastByName(const char* key) override {
    if (key == nullptr) return nullptr;
    const auto found = castMap_.find(std::string_view(key));
    return found == castMap_.end() ? nullptr : found->second;
  }

 protected:
  DynamicCasterImpl() = default;
  ~DynamicCasterImpl() override = default;

  // Enters `value` under `key`, replacing an entry with the same key. Call
  // only while constructing the object. May throw std::bad_alloc.
  void SetCastEntry(const char* key, void* value) { castMap_.insert_or_assign(key, value); }

 private:
  // Type key -> address of the object's part of that type.
  // Transparent comparison, so that a lookup allocates nothing.
  std::map<std::string, void*, std::less<>> castMap_;
};

}  // namespace Common

#endif  // CORE_PLUGINS_DYNAMIC_CASTER_H_
