// A temporary table being filled beside the table it will replace.
#ifndef TARN_DUP_TEMPORARY_TABLE_H
#define TARN_DUP_TEMPORARY_TABLE_H

#include <tarnreport/tables.h>

namespace tarn::dup {

// Owns the handle of a freshly created temporary table: a rewrite that stops early leaves
// the table closed, so the file can be swapped in or reused later.
template <typename K, typename V>
class TemporaryTable {
  public:
    explicit TemporaryTable(TARNBDB *handle) : table_(handle) {}
    ~TemporaryTable() {
        // A close failure is logged by the table layer; nothing more can be done here.
        if (open_)
            static_cast<void>(table_.close());
    }
    TemporaryTable(const TemporaryTable &) = delete;
    TemporaryTable &operator=(const TemporaryTable &) = delete;

    DBHandler<K, V> &table() { return table_; }

    [[nodiscard]] bool Close() {
        open_ = false;
        return table_.close();
    }

  private:
    DBHandler<K, V> table_;
    bool open_ = true;
};

}  // namespace tarn::dup

#endif
