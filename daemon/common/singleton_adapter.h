// One process-wide instance of T, created on first use, deleted at exit.
#pragma once

#include <cstdlib>

template <typename T>
class SingletonAdapter {
 public:
  static T* instance() {
    // Function-local static: initialised once even under concurrent first
    // calls; if the constructor throws, the next call tries again.
    static T* const object = create();
    return object;
  }

 private:
  static T*& slot() {
    static T* pointer = nullptr;
    return pointer;
  }
  static void destroy() {
    T* p = slot();
    if (p != nullptr) delete p;
  }
  static T* create() {
    T* p = new T;
    slot() = p;
    // Exit handlers run in reverse order of registration, so singletons go
    // in the reverse order of their first use.
    std::atexit(&SingletonAdapter::destroy);
    return p;
  }
};
