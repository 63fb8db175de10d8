// Clean-up that must happen however a piece of work ends.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <utility>

// Calls work, then clean_up, also when work throws: what work threw goes on
// once clean_up is done. A thread being cancelled (a forced unwind) is not
// held back, and gets no clean-up.
template <typename Work, typename CleanUp>
void qv_call_then_clean_up(Work &&work, CleanUp &&clean_up) {
  std::exception_ptr escaped;
  try {
    std::forward<Work>(work)();
  } catch (abi::__forced_unwind &) {
    throw;
  } catch (...) {
    escaped = std::current_exception();
  }
  std::forward<CleanUp>(clean_up)();
  if (escaped) std::rethrow_exception(escaped);
}
