#pragma once
// A FakePlatform seen through a decorator that runs a hook just before a
// chosen key is handed out: the way a test changes the volume while the
// dialog waits for an answer, as another program or a shell escape would.
// It also notes whether breaks were held during each disk write, and can
// make one disk reset fail.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace zelk::test {

class KeyHookPlatform : public Platform, private TransferObserver {
 public:
  explicit KeyHookPlatform(FakePlatform& inner) : inner_(inner) {
    inner_.set_transfer_hook(this);
  }
  ~KeyHookPlatform() override { inner_.set_transfer_hook(nullptr); }

  // The hook runs once, before key number index (0-based) is read.
  void before_key(size_t index, std::function<void()> hook) {
    hook_index_ = index;
    hook_ = std::move(hook);
  }

  uint8_t read_key() override {
    if (hook_ && keys_read_ == hook_index_) {
      auto hook = std::move(hook_);
      hook_ = nullptr;
      hook();
    }
    ++keys_read_;
    return inner_.read_key();
  }

  // Disk reset number index (0-based) reports the code.
  void fail_reset(size_t index, int code) {
    fail_reset_index_ = index;
    fail_reset_code_ = code;
  }
  void error_message(const std::string& text) override {
    inner_.error_message(text);
  }
  bool japanese_locale() override { return inner_.japanese_locale(); }
  std::string read_line() override { return inner_.read_line(); }
  bool key_waiting() override { return inner_.key_waiting(); }
  void write_console(const char* text, size_t length) override {
    inner_.write_console(text, length);
  }
  void put_char_direct(uint8_t byte) override { inner_.put_char_direct(byte); }
  bool console_is_terminal() override { return inner_.console_is_terminal(); }
  bool screen_is_terminal() override { return inner_.screen_is_terminal(); }
  int screen_columns() override { return inner_.screen_columns(); }
  void shell_escape() override { inner_.shell_escape(); }
  OutputFiles& output_files() override { return inner_.output_files(); }
  uintptr_t allocation_probe() override { return inner_.allocation_probe(); }
  bool refuse_allocation(size_t bytes) override {
    return inner_.refuse_allocation(bytes);
  }
  void hold_breaks() override {
    ++holds_;
    inner_.hold_breaks();
  }
  void release_breaks() override {
    --holds_;
    inner_.release_breaks();
  }

  // For each disk write, in order: whether breaks were held during it.
  const std::vector<bool>& writes_held() const { return writes_held_; }

 private:
  int before(Kind kind, int, Sector, uint32_t) override {
    if (kind == Kind::Write) writes_held_.push_back(holds_ > 0);
    if (kind == Kind::Flush && resets_++ == fail_reset_index_) {
      return fail_reset_code_;
    }
    return kTransferOk;
  }
  void after(Kind, int, Sector, uint32_t, int) override {}

  FakePlatform& inner_;
  size_t keys_read_ = 0;
  size_t hook_index_ = 0;
  std::function<void()> hook_;
  size_t resets_ = 0;
  size_t fail_reset_index_ = SIZE_MAX;
  int fail_reset_code_ = kTransferOk;
  int holds_ = 0;
  std::vector<bool> writes_held_;
};

}  // namespace zelk::test
