// Content fingerprints for duplicate confirmation: the MurmurHash3 functions and FileHasher,
// which hashes a sample or the whole content of a file.
//
// The hash values are compared across files of one run and kept in dup.db: do not change how
// they are computed.
#ifndef TARNREPORT_HASHING_H
#define TARNREPORT_HASHING_H

#include <stdint.h>

#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// MurmurHash3 as published, reading the key as little-endian words whatever the machine.
// out receives 4 bytes (x86_32) or 16 bytes (the 128-bit variants). A negative len is a
// caller error and hashes no bytes.
TARN_EXPORT void MurmurHash3_x86_32(const void *key, int len, uint32_t seed, void *out);
TARN_EXPORT void MurmurHash3_x86_128(const void *key, int len, uint32_t seed, void *out);
TARN_EXPORT void MurmurHash3_x64_128(const void *key, int len, uint32_t seed, void *out);

#ifdef __cplusplus
}

#include <string>

// Hashes file contents with MurmurHash3_x86_32, seed 0. Every operation logs its failure by the
// library's convention and returns false; files are opened without updating their access time
// where the caller may do so.
class TARN_EXPORT FileHasher {
  public:
    // Reads up to length bytes at offset into buffer with one read; a short read (end of file)
    // succeeds and leaves the rest of the buffer as it was.
    static bool GetContent(int fd, uint64_t offset, uint64_t length, void *buffer);

    // The 32-bit hash of length bytes, in the low half of hash. False for null data or length 0.
    static bool CalHash(const void *data, uint64_t length, uint64_t &hash);

    // The hash of the length bytes at offset; bytes past the end of the file count as zeros.
    static bool GetBlockHash(int fd, uint64_t offset, uint64_t length, uint64_t &hash);

    // The hash of a 12288-byte buffer holding the whole file when it is shorter, else the 4096
    // bytes at its start, middle (size / 2) and end; unused bytes are zero. Regular files only:
    // a symbolic link is refused like a folder, not followed. Safe on several threads at once.
    static bool GetSampleHash(const std::string &path, uint64_t &hash);

    // The page-size segments of the file hashed one by one and folded with hash_combine; 0 for
    // an empty file. Files up to 1 MiB are read whole, larger ones mapped a window at a time. A
    // file that shrinks before its bytes are read (for a mapped one: while it is mapped) is
    // logged as changed and still counts as hashed, with the segments it still had: the page
    // holding its new end counts with zeros past that end. Regular files only, no link followed.
    //
    // Safe on several threads at once, and beside the table layer's reads of mapped tables: both
    // use the platform's one SIGBUS handler, which turns a bus error on a hashing thread into the
    // end of that hash, on a thread reading a table into the failure of that read, and leaves
    // any other to the previous action. It is in place while a full hash runs or a table has
    // been opened; code that installs a SIGBUS handler of its own meanwhile must pass on to it
    // what it does not handle.
    static bool GetFullHash(const std::string &path, uint64_t &hash);
};

#endif

#endif
