// Row order, views and key search: the rows in IndexFieldNames order, the presented rows (a
// detail presents its master's), and the view sorted by a search column, each kept in place as
// rows join, change and leave, so that no move or search sorts the table again.
#include "data/dataset/dataset.h"
#include "data/dataset/dataset_p.h"

#include <algorithm>
#include <cstring>

namespace data {

int DataSet::columnOf(const QString& name) const
{
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(c);
    return -1;
}

void DataSet::applyOrder()
{
    m_order.clear();
    m_order.reserve(m_rows.size());
    for (uint32_t r = 0; r < m_rows.size(); ++r)
        m_order.push_back(r);
    m_orderColumns.clear();
    for (const QString& name : m_indexFields) {
        const int c = columnOf(name);
        if (c >= 0)
            m_orderColumns.push_back(c);
    }
    if (m_orderColumns.size() == 1)
        sortByColumn(m_order, m_orderColumns.front());
    else if (!m_orderColumns.empty())
        std::stable_sort(m_order.begin(), m_order.end(), [&](uint32_t a, uint32_t b) { return compareRows(a, b) < 0; });
}

void DataSet::sortByColumn(std::vector<uint32_t>& rows, int column) const
{
    // Keys are read once; their texts point into the row store, which never moves. Texts and
    // nulls (the usual keys) sort on an 8-byte prefix first; ties keep the rows' order.
    struct TextKey {
        uint64_t prefix;
        const char* text;
        uint32_t size;
        uint32_t rank; // 0 null, 1 text
        uint32_t seq;
        uint32_t row;
    };
    std::vector<TextKey> keys;
    keys.reserve(rows.size());
    for (uint32_t r : rows) {
        const RawValue v = RowStore::raw(m_rows.row(r), column);
        if (v.type != RawValue::Text && v.type != RawValue::Null) {
            keys.clear();
            break;
        }
        TextKey k{0, v.text, uint32_t(v.size), v.type == RawValue::Text ? 1u : 0u, uint32_t(keys.size()), r};
        for (int b = 0; b < 8; ++b)
            k.prefix = (k.prefix << 8) | (b < v.size ? uint8_t(v.text[b]) : 0);
        keys.push_back(k);
    }
    if (keys.size() == rows.size()) {
        std::sort(keys.begin(), keys.end(), [](const TextKey& a, const TextKey& b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            if (a.prefix != b.prefix)
                return a.prefix < b.prefix;
            if (a.size > 8 || b.size > 8) {
                const int c = std::memcmp(a.text, b.text, std::min(a.size, b.size));
                if (c)
                    return c < 0;
            }
            if (a.size != b.size)
                return a.size < b.size;
            return a.seq < b.seq;
        });
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = keys[i].row;
        return;
    }
    std::vector<std::pair<RawValue, uint32_t>> keyed;
    keyed.reserve(rows.size());
    for (uint32_t r : rows)
        keyed.emplace_back(RowStore::raw(m_rows.row(r), column), r);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compareRaw(a.first, b.first) < 0; });
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = keyed[i].second;
}

int DataSet::compareRows(uint32_t a, uint32_t b) const
{
    for (int c : m_orderColumns) {
        const int r = compareRaw(RowStore::raw(m_rows.row(a), c), RowStore::raw(m_rows.row(b), c));
        if (r)
            return r;
    }
    return 0;
}

// ---- presented rows ----

void DataSet::setView(std::vector<uint32_t> view)
{
    for (uint32_t r : m_view)
        if (r < m_viewPos.size())
            m_viewPos[r] = -1;
    m_view = std::move(view);
    if (m_viewPos.size() < m_rows.size())
        m_viewPos.resize(m_rows.size(), -1);
    for (size_t i = 0; i < m_view.size(); ++i)
        m_viewPos[m_view[i]] = int32_t(i);
}

void DataSet::renumberView(size_t from)
{
    if (m_viewPos.size() < m_rows.size())
        m_viewPos.resize(m_rows.size(), -1);
    for (size_t i = from; i < m_view.size(); ++i)
        m_viewPos[m_view[i]] = int32_t(i);
}

std::optional<QString> DataSet::linkKey() const
{
    const DataSet* m = m_master;
    if (!m || m->m_state == DataSetState::Insert || m->currentIndex() < 0)
        return std::nullopt;
    const Field* f = m->findField(m_masterField);
    if (!f || f->isNull())
        return std::nullopt;
    return f->value().toString();
}

// Presents the rows of the selection in force (every row when there is none).
void DataSet::selectAll()
{
    std::vector<uint32_t> view;
    const int linkCol = m_selection ? columnOf(m_linkColumn) : -1;
    if (!m_selection) {
        view = m_order;
    } else if (m_selection->has_value() && linkCol >= 0) {
        const QByteArray key = (**m_selection).toUtf8();
        RawValue k;
        k.type = RawValue::Text;
        k.text = key.constData();
        k.size = int(key.size());
        if (!m_orderColumns.empty() && m_orderColumns.front() == linkCol) {
            const auto lo = std::lower_bound(m_order.begin(), m_order.end(), 0, [&](uint32_t r, int) {
                return compareRaw(RowStore::raw(m_rows.row(r), linkCol), k) < 0;
            });
            for (auto it = lo; it != m_order.end() && compareRaw(RowStore::raw(m_rows.row(*it), linkCol), k) == 0; ++it)
                view.push_back(*it);
        } else {
            for (uint32_t r : m_order)
                if (compareRaw(RowStore::raw(m_rows.row(r), linkCol), k) == 0)
                    view.push_back(r);
        }
    }
    setView(std::move(view));
    m_pos = m_view.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_view.empty();
    loadCurrent();
}

bool DataSet::reselect()
{
    if (!isActive() || !m_master)
        return false;
    settle();
    std::optional<std::optional<QString>> key;
    if (m_master->isActive())
        key = linkKey();
    if (key == m_selection)
        return false;
    m_selection = key;
    selectAll();
    notify(DataEvent::LayoutChanged);
    afterMasterChange();
    return true;
}

void DataSet::afterMasterChange()
{
    for (DataSet* d : m_details)
        d->reselect();
}

void DataSet::editingEnded()
{
    // A master moved by another data set's store while this row was being edited (see
    // followMaster) is followed now.
    if (!reselect())
        afterMasterChange();
}

// ---- key search ----

void DataSet::buildSearchView(int column)
{
    m_searchColumn = column;
    m_searchView.clear();
    for (uint32_t r = 0; r < m_rows.size(); ++r)
        if (m_rows.row(r).data)
            m_searchView.push_back(r);
    sortByColumn(m_searchView, column);
}

bool DataSet::keySearch(const QString& keyColumn, const QString& text)
{
    settle();
    try {
        const int column = columnOf(keyColumn);
        if (column < 0)
            return false;
        if (m_searchColumn != column)
            buildSearchView(column);
        const QByteArray key = text.toUtf8();
        RawValue k;
        k.type = RawValue::Text;
        k.text = key.constData();
        k.size = int(key.size());
        // The matching keys follow one another from the first not below the text; the hit is
        // the first of them among the presented rows (a detail's own, not another master's).
        int pos = -1;
        for (auto it = std::lower_bound(m_searchView.begin(), m_searchView.end(), 0, [&](uint32_t r, int) {
                 return compareRaw(RowStore::raw(m_rows.row(r), column), k) < 0;
             });
             it != m_searchView.end() && pos < 0; ++it) {
            const RawValue key = RowStore::raw(m_rows.row(*it), column);
            if (key.type != RawValue::Text || key.size < k.size || std::memcmp(key.text, k.text, size_t(k.size)) != 0)
                break;
            if (text.isEmpty() && key.size != 0)
                break;
            pos = *it < m_viewPos.size() ? m_viewPos[*it] : -1;
        }
        if (pos < 0)
            return false;
        m_pos = pos;
        m_bof = m_eof = false;
        moved();
        notify(DataEvent::CenterCurrent);
        return true;
    } catch (const DataError&) {
        return false;
    }
}

void DataSet::placeInSearchView(uint32_t rowIndex, bool added)
{
    if (m_searchColumn < 0)
        return;
    if (!added)
        std::erase(m_searchView, rowIndex);
    if (!m_rows.row(rowIndex).data)
        return;
    const RawValue k = RowStore::raw(m_rows.row(rowIndex), m_searchColumn);
    const auto it = std::upper_bound(m_searchView.begin(), m_searchView.end(), 0, [&](int, uint32_t r) {
        return compareRaw(k, RowStore::raw(m_rows.row(r), m_searchColumn)) < 0;
    });
    m_searchView.insert(it, rowIndex);
}

void DataSet::placeInOrder(uint32_t rowIndex, bool added)
{
    if (m_orderColumns.empty()) {
        // Without an order a row keeps its place; a new one goes last.
        if (added || std::find(m_order.rbegin(), m_order.rend(), rowIndex) == m_order.rend())
            m_order.push_back(rowIndex);
        return;
    }
    if (!added)
        std::erase(m_order, rowIndex);
    if (!m_rows.row(rowIndex).data)
        return;
    const auto it = std::upper_bound(m_order.begin(), m_order.end(), rowIndex,
                                     [&](uint32_t a, uint32_t b) { return compareRows(a, b) < 0; });
    m_order.insert(it, rowIndex);
}

} // namespace data
