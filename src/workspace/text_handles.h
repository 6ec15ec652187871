// Owners of the platform's text hashes and lists for the length of a call. They hand out the
// handle's address, as the platform's adding functions take it (a handle may move), and free
// whatever handle they hold at the end.
#ifndef TARN_WORKSPACE_TEXT_HANDLES_H
#define TARN_WORKSPACE_TEXT_HANDLES_H

#include <tarn/tlibc.h>

namespace tarn {

template <typename Handle, void (*Free)(Handle *)>
class OwnedHandle {
  public:
    explicit OwnedHandle(Handle *handle) : handle_(handle) {}
    ~OwnedHandle() { Free(handle_); }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    Handle *get() const { return handle_; }
    Handle **address() { return &handle_; }

  private:
    Handle *handle_;
};

using OwnedHash = OwnedHandle<TLIBC_SZHASH, TLIBCSzHashFree>;
using OwnedList = OwnedHandle<TLIBC_SZLIST, TLIBCSzListFree>;

}  // namespace tarn

#endif
