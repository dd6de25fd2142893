// The standard library's internal throw helpers (std::__throw_length_error and its
// siblings, which std::string, std::vector and the rest call), defined by the program so
// that the library's own copies are never linked: theirs construct std::logic_error and
// friends, and with them the library's older string class (platform/error.h says why that
// matters). These throw TError, and std::bad_alloc where memory ran out, which the same
// places catch (as std::exception) as before. All of the library's helpers of this file
// are here: linking its copy for any one of them would define the others twice.

#include <new>

#include "platform/error.h"

namespace std {

[[noreturn]] void __throw_bad_alloc() { throw bad_alloc(); }
[[noreturn]] void __throw_bad_array_new_length() { throw bad_alloc(); }
[[noreturn]] void __throw_bad_cast() { throw corva::TError("bad cast"); }
[[noreturn]] void __throw_bad_typeid() { throw corva::TError("bad typeid"); }
[[noreturn]] void __throw_bad_exception() { throw corva::TError("bad exception"); }
[[noreturn]] void __throw_logic_error(const char* what) { throw corva::TError(what); }
[[noreturn]] void __throw_domain_error(const char* what) { throw corva::TError(what); }
[[noreturn]] void __throw_invalid_argument(const char* what) { throw corva::TError(what); }
[[noreturn]] void __throw_length_error(const char* what) { throw corva::TError(what); }
[[noreturn]] void __throw_out_of_range(const char* what) { throw corva::TError(what); }
// The format's arguments are left out: the text names the call that failed.
[[noreturn]] void __throw_out_of_range_fmt(const char* format, ...) { throw corva::TError(format); }
[[noreturn]] void __throw_runtime_error(const char* what) { throw corva::TError(what); }
[[noreturn]] void __throw_range_error(const char* what) { throw corva::TError(what); }
[[noreturn]] void __throw_overflow_error(const char* what) { throw corva::TError(what); }
[[noreturn]] void __throw_underflow_error(const char* what) { throw corva::TError(what); }

}  // namespace std
