// An operator new that fails when told to (failing_new.cpp), as a machine out of memory: linked
// into the unit tests, and into a build of the tool the fault tests walk.
#ifndef KOVRELINJECTOR_FAILING_NEW_H
#define KOVRELINJECTOR_FAILING_NEW_H

namespace kovrel::testing {

// The `at`th allocation from now (1: the next) throws std::bad_alloc; 0 fails none.
void failAllocation(unsigned long long at);
// Whether the allocation armed has been reached, and failed.
bool allocationFailed();

// Calls `step` with at = 1, 2, ... until it returns false: each call arms the allocation `at`
// of the part it walks (failAllocation) and returns whether it was reached. The number of
// allocations walked.
template <typename Step>
unsigned long long everyAllocation(const Step& step) {
  unsigned long long at = 1;
  for (; step(at); ++at) {
    failAllocation(0);
  }
  failAllocation(0);
  return at - 1;
}

}  // namespace kovrel::testing

#endif
