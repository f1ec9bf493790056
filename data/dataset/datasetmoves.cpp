// The current row and the moves between rows: every move settles what is being edited first
// (a post or a cancel), then loads the new current row and runs the calculated fields.
#include "data/dataset/dataset.h"

namespace data {

void DataSet::loadCurrent()
{
    m_current.assign(m_fields.size(), QVariant());
    m_written.assign(m_fields.size(), false);
    if (m_pos >= 0 && size_t(m_pos) < m_view.size()) {
        RowStore::forEachCell(m_rows.row(m_view[size_t(m_pos)]), int(m_columns.size()), [&](int col, const RawValue& v) {
            const int f = m_columnField[size_t(col)];
            if (f >= 0)
                m_current[size_t(f)] = fromRaw(m_fields[size_t(f)]->kind(), v);
        });
        runCalc();
    }
}

void DataSet::runCalc()
{
    if (!onCalcFields)
        return;
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i]->isCalculated())
            m_current[i] = QVariant();
    m_inCalc = true;
    try {
        onCalcFields(*this);
    } catch (...) {
        m_inCalc = false;
        throw;
    }
    m_inCalc = false;
}

int DataSet::presentedCount() const { return int(m_view.size()) + (m_state == DataSetState::Insert ? 1 : 0); }

int DataSet::currentIndex() const { return m_pos; }

qint64 DataSet::currentRowId() const
{
    if (m_state == DataSetState::Inactive || m_state == DataSetState::Insert || m_pos < 0 || size_t(m_pos) >= m_view.size())
        return 0;
    return m_rows.row(m_view[size_t(m_pos)]).rowid;
}

QVariant DataSet::presentedValue(int row, const Field* field) const
{
    if (row == m_pos)
        return m_current.empty() ? QVariant() : m_current[size_t(field->index())];
    int v = row;
    if (m_state == DataSetState::Insert && row > m_pos)
        --v;
    if (v < 0 || size_t(v) >= m_view.size())
        return {};
    const int col = m_fieldColumn[size_t(field->index())];
    if (col < 0)
        return {};
    return fromRaw(field->kind(), RowStore::raw(m_rows.row(m_view[size_t(v)]), col));
}

void DataSet::settle()
{
    requireActive();
    for (DataSet* d : m_details)
        if (d->isActive())
            d->settle();
    if (!isEditing())
        return;
    notify(DataEvent::UpdateRecord);
    if (m_modified)
        post();
    else
        cancel();
}

void DataSet::moved()
{
    loadCurrent();
    notify(DataEvent::RecordMoved);
    afterMasterChange();
}

void DataSet::first()
{
    requireActive();
    settle();
    m_pos = m_view.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_view.empty();
    moved();
}

void DataSet::last()
{
    requireActive();
    settle();
    m_pos = int(m_view.size()) - 1;
    m_eof = true;
    m_bof = m_view.empty();
    moved();
}

void DataSet::next()
{
    requireActive();
    settle();
    if (m_eof)
        return;
    m_bof = false;
    if (m_pos + 1 < int(m_view.size())) {
        ++m_pos;
        moved();
    } else {
        m_eof = true;
    }
}

void DataSet::prior()
{
    requireActive();
    settle();
    if (m_bof)
        return;
    m_eof = false;
    if (m_pos > 0) {
        --m_pos;
        moved();
    } else {
        m_bof = true;
    }
}

void DataSet::moveTo(int row)
{
    requireActive();
    if (row == m_pos && isEditing())
        return;
    int v = row;
    if (m_state == DataSetState::Insert && row > m_pos)
        --v;
    if (v < 0 || size_t(v) >= m_view.size())
        return;
    const uint32_t target = m_view[size_t(v)];
    settle();
    const int pos = target < m_viewPos.size() ? m_viewPos[target] : -1;
    if (pos < 0 || pos == m_pos)
        return;
    m_pos = pos;
    m_bof = m_eof = false;
    moved();
}

} // namespace data
