// Owning smart pointer for VST 3 interfaces: holds exactly one reference.
#pragma once

#include <utility>

#include "host/vst3/abi/base.h"

namespace vst3host {

template <class I>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  // Takes over a reference the caller already owns (a createInstance or queryInterface result).
  static Ptr adopt(I* p) {
    Ptr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static Ptr share(I* p) {
    if (p) p->addRef();
    return adopt(p);
  }

  Ptr(const Ptr& o) : p_(o.p_) {
    if (p_) p_->addRef();
  }
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ptr& operator=(Ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ptr() { reset(); }

  void reset() {
    if (I* p = std::exchange(p_, nullptr)) p->release();
  }
  // Gives up the reference without releasing it.
  I* detach() { return std::exchange(p_, nullptr); }

  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  I* p_ = nullptr;
};

// queryInterface for J on any interface pointer; empty when refused or when `from` is null.
template <class J, class I>
Ptr<J> queryPtr(I* from) {
  void* obj = nullptr;
  if (!from || from->queryInterface(J::iid.bytes, &obj) != vst3::kResultOk) return {};
  return Ptr<J>::adopt(static_cast<J*>(obj));
}
template <class J, class I>
Ptr<J> queryPtr(const Ptr<I>& from) {
  return queryPtr<J>(from.get());
}

}  // namespace vst3host
