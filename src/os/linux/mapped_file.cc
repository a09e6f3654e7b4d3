#include "os/linux/mapped_file.h"

#include <atomic>
#include <csignal>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk {

namespace {

// The mappings held at once: a window or two per volume.
constexpr size_t kSlots = 16;

// A slot is free while end is 0; the handler reads it without a lock, so a
// range is published begin first and withdrawn end first.
struct Slot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> taken{false};
  std::atomic<bool> faulted{false};
};

Slot slots[kSlots];
uintptr_t page_bytes = 0;
struct sigaction previous {};

void on_bus_error(int signal_number, siginfo_t* info, void* context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& slot : slots) {
    const uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (end == 0 || at < slot.begin.load(std::memory_order_acquire) ||
        at >= end) {
      continue;
    }
    void* page = reinterpret_cast<void*>(at & ~(page_bytes - 1));
    if (::mmap(page, page_bytes, PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
               0) != MAP_FAILED) {
      slot.faulted.store(true, std::memory_order_release);
      return;  // the access is made again, and reads zeros
    }
  }
  // Not a page of ours: what would have happened without this handler.
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal_number, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
             (previous.sa_flags & SA_SIGINFO) == 0) {
    previous.sa_handler(signal_number);
  } else {
    // Pending until the handler returns, then the default action.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
  }
}

// Checked before every mapping: the terminal's handlers are put in and
// taken out as the run goes, and whatever came after this one is kept as
// the one a foreign fault goes to.
bool handler_in_place() {
  struct sigaction now {};
  if (sigaction(SIGBUS, nullptr, &now) != 0) return false;
  if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == on_bus_error) {
    return true;
  }
  struct sigaction ours {};
  ours.sa_sigaction = on_bus_error;
  ours.sa_flags = SA_SIGINFO;
  sigemptyset(&ours.sa_mask);
  // The handler may run before sigaction returns; it reads the old one.
  previous = now;
  return sigaction(SIGBUS, &ours, nullptr) == 0;
}

class MappedRange : public MappedBytes {
 public:
  MappedRange(void* base, size_t span, size_t head, Slot* slot, int fd,
              uint64_t end)
      : base_(base), span_(span), head_(head), slot_(slot), fd_(fd), end_(end) {}
  ~MappedRange() override {
    slot_->end.store(0, std::memory_order_release);
    slot_->begin.store(0, std::memory_order_release);
    ::munmap(base_, span_);
    slot_->taken.store(false, std::memory_order_release);
  }
  MappedRange(const MappedRange&) = delete;
  MappedRange& operator=(const MappedRange&) = delete;

  const uint8_t* data() const override {
    return static_cast<const uint8_t*>(base_) + head_;
  }
  bool faulted() const override {
    // The handler ran on this thread, between loads the compiler may not
    // move past this one.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return slot_->faulted.load(std::memory_order_acquire);
  }
  void let_go(size_t from, size_t length) const override {
    // The whole pages inside, so that none still judged is dropped.
    const uintptr_t start = reinterpret_cast<uintptr_t>(data()) + from;
    const uintptr_t first = (start + page_bytes - 1) & ~(page_bytes - 1);
    const uintptr_t end = (start + length) & ~(page_bytes - 1);
    if (end > first) {
      ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    }
  }
  bool intact() const override {
    if (faulted()) return false;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return false;
    // A device keeps its size; a file may have been cut short.
    return !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) >= end_;
  }

 private:
  void* base_;
  size_t span_;
  size_t head_;
  Slot* slot_;
  int fd_;
  uint64_t end_;  // of the range in the file
};

}  // namespace

std::unique_ptr<MappedBytes> map_file_range(int fd, uint64_t offset,
                                            size_t length) {
  if (length == 0) return nullptr;
  if (page_bytes == 0) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return nullptr;
    page_bytes = static_cast<uintptr_t>(page);
  }
  if (!handler_in_place()) return nullptr;
  Slot* slot = nullptr;
  for (Slot& s : slots) {
    bool free = false;
    if (s.taken.compare_exchange_strong(free, true)) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) return nullptr;
  const uint64_t start = offset / page_bytes * page_bytes;
  const size_t head = static_cast<size_t>(offset - start);
  const size_t span = (head + length + page_bytes - 1) / page_bytes * page_bytes;
  void* base = ::mmap(nullptr, span, PROT_READ, MAP_SHARED, fd,
                      static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    slot->taken.store(false, std::memory_order_release);
    return nullptr;
  }
  slot->faulted.store(false, std::memory_order_relaxed);
  slot->begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
  slot->end.store(reinterpret_cast<uintptr_t>(base) + span,
                  std::memory_order_release);
  return std::make_unique<MappedRange>(base, span, head, slot, fd,
                                       offset + length);
}

}  // namespace zelk
