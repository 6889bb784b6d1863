// SPDX-License-Identifier: MIT
// A library loaded at run time, its functions taken by name: for the
// compressors, which only PNG output needs, and for the tests, which load
// the module as a host does. The library stays mapped for the life of the
// process.
#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace qfimg {

class RuntimeLibrary {
public:
    explicit RuntimeLibrary(const std::string& file)
        : file_(file), handle_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) error_ = dlerror();
    }

    // Sets `fn` to the library's function (or data) `symbol`: null, and the
    // first such kept as the error, when the library has none.
    template <class Fn>
    void take(Fn& fn, const char* symbol) {
        static_assert(std::is_pointer_v<Fn>);
        fn = handle_ == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(handle_, symbol));
        if (fn == nullptr && error_.empty()) error_ = file_ + " has no " + symbol;
    }

    bool opened() const { return handle_ != nullptr; }
    // Opened and every symbol asked for so far found.
    bool complete() const { return error_.empty(); }
    // Why not: the loader's message, or the first symbol missing.
    const std::string& error() const { return error_; }
    void* handle() const { return handle_; }

private:
    std::string file_;
    void* handle_;
    std::string error_;
};

// The address that dlsym gives for a symbol declared as T, typed: a
// function's or an object's pointer, an array's pointer to its first element.
template <class T>
using SymbolPointer = std::add_pointer_t<std::remove_extent_t<T>>;

// What `load` gives, made by whichever thread asks first and kept for the
// life of the process.
template <auto load>
const auto& loadedOnce() {
    static const auto value = load();
    return value;
}

}  // namespace qfimg

// A struct of what a library exports, each member typed from the symbol's own
// declaration, so that a member cannot be bound to a function of another type
// or the wrong name. SYMBOLS(X) lists X(member, symbol) for each; inside the
// struct, QFIMG_LIBRARY_MEMBERS(SYMBOLS) declares the members, null, and
// takeFrom(RuntimeLibrary&), which binds them by name.
// NOLINTBEGIN(bugprone-macro-parentheses): the arguments name members and symbols
#define QFIMG_LIBRARY_MEMBER(member, symbol) ::qfimg::SymbolPointer<decltype(::symbol)> member = nullptr;
#define QFIMG_LIBRARY_TAKE(member, symbol) so.take(member, #symbol);
#define QFIMG_LIBRARY_MEMBERS(SYMBOLS) \
    SYMBOLS(QFIMG_LIBRARY_MEMBER)      \
    void takeFrom(::qfimg::RuntimeLibrary& so) { SYMBOLS(QFIMG_LIBRARY_TAKE) }
// The same for a list of X(symbol), each member named as its symbol.
#define QFIMG_LIBRARY_MEMBER_AS_SYMBOL(symbol) QFIMG_LIBRARY_MEMBER(symbol, symbol)
#define QFIMG_LIBRARY_TAKE_AS_SYMBOL(symbol) QFIMG_LIBRARY_TAKE(symbol, symbol)
#define QFIMG_LIBRARY_MEMBERS_AS_SYMBOLS(SYMBOLS) \
    SYMBOLS(QFIMG_LIBRARY_MEMBER_AS_SYMBOL)       \
    void takeFrom(::qfimg::RuntimeLibrary& so) { SYMBOLS(QFIMG_LIBRARY_TAKE_AS_SYMBOL) }
// NOLINTEND(bugprone-macro-parentheses)
