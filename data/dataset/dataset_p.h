#pragma once
// For the data set's own files (dataset*.cpp, and columncheck.cpp) only: the stored-value rules
// they share (datasetvalues.cpp) and a result sink made of two callbacks. Not part of the data
// layer's API.
#include "data/dataset/field.h"
#include "data/store/store.h"

#include <functional>
#include <optional>
#include <vector>

namespace data {

// Text keys compare as UTF-8 bytes (code point order); numbers before texts, nulls first.
int compareRaw(const RawValue& a, const RawValue& b);
// The field kind a declared column type gives; *size is the text size it declares (255 when none).
FieldKind kindOfDeclType(const QString& decl, bool autoIncrement, int* size);
// Whether a stored value can be held by a field of the kind.
bool holds(FieldKind kind, const RawValue& v);
// Whether the bytes are UTF-8 that reads back as the same bytes.
bool isUtf8(const char* text, int size);
// Whether a stored value reads back exactly as stored and, for a column a field shows (its kind
// given), the field can hold it. Binary data and text that is not UTF-8 do not read back, and
// every column is compared when a row is saved or deleted.
bool readable(const RawValue& v, std::optional<FieldKind> kind);
// A stored value as the text a message shows.
QString rawText(const RawValue& v);
// The value of a field as the store keeps it.
QVariant toStored(FieldKind kind, const QVariant& v);
// A table or column name as SQL names it: in double quotes, a double quote in it doubled.
QString quoted(QString name);

// A result taken by two callbacks; the columns are passed over unless onColumns is set.
class RowCollector : public ResultSink {
public:
    std::function<void(const std::vector<StoreColumn>&)> onColumns = [](const std::vector<StoreColumn>&) {};
    std::function<void(qint64, const RawValue*)> onRow;
    void columns(const std::vector<StoreColumn>& c) override { onColumns(c); }
    void row(qint64 rowid, const RawValue* values) override { onRow(rowid, values); }
};

} // namespace data
