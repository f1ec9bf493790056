#pragma once
// A field of a data set: a named, typed view of one value of the current row. It reads and
// writes only the row its data set holds; what it writes reaches the store only through the
// data set's post. Writing a master's link field settles and re-selects its details.
#include "data/values/fieldkind.h"
#include <QString>
#include <QVariant>

namespace data {

class DataSet;

// How a field shows in grids and edit boxes.
struct FieldDisplay {
    QString label;         // display label; empty means the field name
    int width = 0;         // display width in average characters; 0 means the default
    Qt::Alignment alignment = {}; // empty means the kind's default
    bool visible = true;
};

// A declared (persistent) field of a data set, bound to a column of the same name on open,
// or a calculated one, filled by the data set's onCalcFields.
class Field {
public:
    // Made by DataSet::addField and addCalculatedField, which own it.
    Field(DataSet* dataSet, const QString& name, FieldKind kind, int size, bool calculated);

    const QString& fieldName() const { return m_name; }
    FieldKind kind() const { return m_kind; }
    int size() const { return m_size; }
    bool isCalculated() const { return m_calculated; }
    DataSet* dataSet() const { return m_dataSet; }
    int index() const { return m_index; }

    FieldDisplay& display() { return m_display; }
    const FieldDisplay& display() const { return m_display; }
    // The display label where one is set, else the field name: the name used in messages.
    QString displayName() const;
    // The alignment set, else left for text and dates, right for numbers.
    Qt::Alignment alignment() const;
    // Display width in characters, as a grid column uses it: the width set, else the text's
    // size (20 without one), 18 for a date, 10 for a number.
    int displayWidth() const;
    // Calculated and auto-increment (u_sn) fields, and every field of a data set that cannot
    // be modified (closed, or read-only), cannot change.
    bool isReadOnly() const;

    // Value of the current row, with what was written into it since editing began: QString,
    // double, qint64 or QDateTime by kind; null when there is no current row.
    QVariant value() const;
    bool isNull() const { return !value().isValid(); }
    // Value of the current row as the data set last read or stored it, before this edit; null
    // for a new row, for a calculated field and when there is no current row.
    QVariant oldValue() const;
    QString asString() const;  // display text; null gives the empty text
    double asFloat() const;    // null gives 0
    qint64 asInteger() const;  // null gives 0

    // Write into the current row; nothing reaches the store before the data set's post. Each
    // refuses (DataError, nothing written) an auto-increment field, a calculated field outside
    // onCalcFields and any other field outside edit and insert state.
    // setValue converts as QVariant does (text cut to the field's size); it does not check
    // text, so typed text goes through setAsString.
    void setValue(const QVariant& value);
    // Converts the text by the field kind (valueFromText) first; text that does not read as
    // the kind is refused with the kind's message.
    void setAsString(const QString& text);
    void setAsFloat(double value);

private:
    friend class DataSet;
    DataSet* m_dataSet;
    QString m_name;
    FieldKind m_kind;
    int m_size;
    bool m_calculated;
    int m_index = -1;
    FieldDisplay m_display;
};

} // namespace data
