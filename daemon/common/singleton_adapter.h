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
  // Registered only once the object exists.
  static void destroy() { delete instance(); }
  static T* create() {
    T* p = new T;
    // Exit handlers run in reverse order of registration, so singletons go
    // in the reverse order of their first use.
    std::atexit(&SingletonAdapter::destroy);
    return p;
  }
};
