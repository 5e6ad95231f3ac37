#pragma once
// Owns one reference of a GObject (or of another counted GLib-style type,
// given its unref function), so every path out of a scope drops it.
#include <glib-object.h>

#include <utility>

namespace pebbbblers {

template <class T>
inline void unref_object(T* p) {
  g_object_unref(p);
}

template <class T, void (*Unref)(T*) = unref_object<T>>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller holds (what a _new() call returns).
  static GRef adopt(T* p) {
    GRef r;
    r.p_ = p;
    return r;
  }
  GRef(GRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference on to a call that takes it over.
  T* release() { return std::exchange(p_, nullptr); }
  void reset(T* p = nullptr) {
    if (T* old = std::exchange(p_, p)) Unref(old);
  }

 private:
  T* p_ = nullptr;
};

}  // namespace pebbbblers
