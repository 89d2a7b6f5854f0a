// ThreadSanitizer cannot see the reference count of an exception object: it
// lives in the (uninstrumented) C++ runtime. When a task fails, the same
// exception object is shared by the failed task and by every task its error
// propagates to; the thread that drops the last reference destroys it, which
// the sanitizer reports as racing with the earlier read of the error's
// message on the awaiting thread, although the runtime's atomic count orders
// the two. Only destruction through that count is exempted here (the
// runtime reaches the destructor through its thunk, or straight from the
// release of the last reference).
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:std::__exception_ptr::__dest_thunk\n"
         "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
#endif
