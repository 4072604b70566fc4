// The global operator new of a machine that runs out of memory, linked into a build of the tool
// of the fault tests' own. With KOVREL_FAIL_NEW=N in the environment, the Nth allocation
// of at least KOVREL_FAIL_NEW_SIZE bytes (1 unless given) throws std::bad_alloc, as every later
// one of that size does while KOVREL_FAIL_NEW_AFTER is set (a machine that stays short), and the
// file KOVREL_FAIL_NEW_HIT is created then, so that the walk knows the run reached it.
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

struct Plan {
  unsigned long long at = 0;  // 0: never
  std::size_t size = 1;
  bool after = false;
  const char* hit = nullptr;
  unsigned long long seen = 0;
};

Plan& plan() {
  static Plan p = [] {
    Plan made;
    if (const char* at = std::getenv("KOVREL_FAIL_NEW")) {
      made.at = std::strtoull(at, nullptr, 10);
    }
    if (const char* size = std::getenv("KOVREL_FAIL_NEW_SIZE")) {
      made.size = static_cast<std::size_t>(std::strtoull(size, nullptr, 10));
    }
    made.after = std::getenv("KOVREL_FAIL_NEW_AFTER") != nullptr;
    made.hit = std::getenv("KOVREL_FAIL_NEW_HIT");
    return made;
  }();
  return p;
}

bool failing(std::size_t size) {
  Plan& p = plan();
  if (p.at == 0 || size < p.size) {
    return false;
  }
  ++p.seen;
  if (p.seen < p.at || (p.seen > p.at && !p.after)) {
    return false;
  }
  if (p.seen == p.at && p.hit != nullptr) {
    if (std::FILE* made = std::fopen(p.hit, "w")) {
      std::fclose(made);
    }
  }
  return true;
}

void* allocate(std::size_t size) {
  if (failing(size)) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

}  // namespace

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
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
