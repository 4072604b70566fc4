// The global operator new of a machine that runs out of memory. Armed by failAllocation(), or,
// in the fault tests' build of the tool, by the environment: with KOVREL_FAIL_NEW=N, the Nth
// allocation fails, and the file KOVREL_FAIL_NEW_HIT is created then, so that the walk knows the
// run reached it.
#include "failing_new.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

struct Plan {
  unsigned long long at = 0;  // 0: never
  unsigned long long seen = 0;
  bool failed = false;
  const char* hit = nullptr;
};

Plan& plan() {
  static Plan p = [] {
    Plan made;
    if (const char* at = std::getenv("KOVREL_FAIL_NEW")) {
      made.at = std::strtoull(at, nullptr, 10);
    }
    made.hit = std::getenv("KOVREL_FAIL_NEW_HIT");
    return made;
  }();
  return p;
}

bool failing() {
  Plan& p = plan();
  if (p.at == 0 || ++p.seen != p.at) {
    return false;
  }
  p.failed = true;
  if (p.hit != nullptr) {
    if (std::FILE* made = std::fopen(p.hit, "w")) {
      (void)std::fclose(made);
    }
  }
  return true;
}

void* allocate(std::size_t size) {
  if (failing()) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

}  // namespace

namespace kovrel::testing {

void failAllocation(unsigned long long at) {
  Plan& p = plan();
  p.at = at;
  p.seen = 0;
  p.failed = false;
}

bool allocationFailed() {
  return plan().failed;
}

}  // namespace kovrel::testing

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}
