// Owning handles for the platform's text hashes and lists, so that every return path of a
// function releases what it allocated.
#ifndef TARN_COMMON_SZ_HANDLES_H
#define TARN_COMMON_SZ_HANDLES_H

#include <memory>

#include <tarn/tlibc.h>

namespace tarn {

struct SzHashFree {
    void operator()(TLIBC_SZHASH *hash) const { TLIBCSzHashFree(hash); }
};
struct SzListFree {
    void operator()(TLIBC_SZLIST *list) const { TLIBCSzListFree(list); }
};

// The platform functions take the address of the handle, which may change: pass
// `handle.address()` and the owner follows.
template <typename T, typename Free>
class SzHandle {
  public:
    explicit SzHandle(T *raw) : raw_(raw) {}
    ~SzHandle() { Free()(raw_); }
    SzHandle(const SzHandle &) = delete;
    SzHandle &operator=(const SzHandle &) = delete;

    T *get() const { return raw_; }
    T **address() { return &raw_; }
    explicit operator bool() const { return raw_ != nullptr; }

  private:
    T *raw_;
};

using SzHash = SzHandle<TLIBC_SZHASH, SzHashFree>;
using SzList = SzHandle<TLIBC_SZLIST, SzListFree>;

}  // namespace tarn

#endif
