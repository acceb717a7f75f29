#pragma once
// Program state that subsystems own and their command entries reach by type.
// The program composes one object of each state type, registers it here
// before the first command runs, and keeps it alive for the whole run; tests
// register their own objects, so two programs (or two tests) never share
// state through process-wide variables.
//
// The registry is filled before it is shared and only read afterwards, so
// reading needs no lock; the registered objects carry their own locks.
#include <cstdio>
#include <cstdlib>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace vontrel {

class StateRegistry {
 public:
  // Registers `state` as the program's object of type T (replacing any
  // earlier one). The object must outlive the registry's users.
  template <class T>
  void add(T& state) {
    entries_[std::type_index(typeid(T))] = &state;
  }

  // The registered object of type T, or null.
  template <class T>
  T* find() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : static_cast<T*>(it->second);
  }

  // The registered object of type T. Asking for a type the program never
  // registered is a composition fault and ends the program.
  template <class T>
  T& get() const {
    if (T* state = find<T>()) return *state;
    std::fprintf(stderr, "program state %s was never registered\n", typeid(T).name());
    std::abort();
  }

 private:
  std::unordered_map<std::type_index, void*> entries_;
};

}  // namespace vontrel
