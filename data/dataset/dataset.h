#pragma once
// The data set engine: a table or query read whole into memory on open, with a current
// row, a state, declared fields, hooks, master/detail link and key search.
// Every post and delete goes to the store at once; no transaction is held. Table data sets of
// one file and table take in each other's stores and deletes (tablepeers.h); nothing else is
// re-read while open, save a new row read back once stored and the row of a refused save or
// delete. A post writes only the columns written since the row began or editing started.
// Errors are thrown (errors.h); the engine's own messages ("Dataset not in edit or insert
// mode" and the like) start with the data set's name.
#include "data/dataset/field.h"
#include "data/dataset/rowstore.h"
#include "data/store/store.h"
#include "data/store/tablepeers.h"
#include "data/values/errors.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace data {

class ChangeHook;

enum class DataSetState { Inactive, Browse, Edit, Insert };

// What a data set tells the controls bound to it.
enum class DataEvent {
    ActiveChanged,  // opened or closed
    LayoutChanged,  // the presented rows changed (re-selection, post of a new row, delete, cancel of a new row)
    RecordMoved,    // another presented row is current
    RecordChanged,  // values of the current row changed (field = the field written, or null for all)
    StateChanged,   // browse / edit / insert
    UpdateRecord,   // bound boxes must write their pending text now (may throw)
    CenterCurrent,  // a key search hit: show the current row in the middle line
    RowsChanged,    // other presented rows joined, changed or left (another data set stored them);
                    // the current row and what is typed into it are as they were
};

class DataSet : private TablePeer {
public:
    enum class Kind { Table, Query };
    using Hook = std::function<void(DataSet&)>;
    using Observer = std::function<void(DataEvent, const Field*)>;

    DataSet(const QString& name, Kind kind);
    ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    const QString& name() const { return m_name; }
    Kind kind() const { return m_kind; }

    // Design-time settings, read by the next open.
    void setConnectionString(const QString& s) { m_connectionString = s; }
    const QString& connectionString() const { return m_connectionString; }
    void setTableName(const QString& t) { m_table = t; }
    const QString& tableName() const { return m_table; }
    void setSql(const QString& sql)
    {
        m_sql = sql;
        m_serverSql = sql;
    }
    // A query written for each store (storesql.h): the one for the store opened is run.
    void setSql(const StoreSql& sql)
    {
        m_sql = sql.sqlite;
        m_serverSql = sql.server;
    }
    const QString& sql() const { return m_sql; }
    // Parameters are named in the SQL as ":name" and always bound as text; setting one again
    // replaces its text.
    void setParameter(const QString& name, const QString& text);
    // The presented order: column names separated by ";" (a name that is no column is passed
    // over); nulls first, then numbers, then texts by code point, ties in the order read.
    void setIndexFieldNames(const QString& columns);
    // This data set becomes the detail of master: it presents the rows whose linkColumn holds,
    // as text, the value of masterField in the master's current row; none while the master
    // has no current row, adds one or holds null there; every row while the master is closed.
    void setMaster(DataSet* master, const QString& masterField, const QString& linkColumn);
    // A field bound on open to the column of its name (any letter case); returns it, owned here.
    Field* addField(const QString& name, FieldKind kind, int size = 0);
    // A double field of no column, written only by onCalcFields.
    Field* addCalculatedField(const QString& name);
    // Fills the calculated fields (null before it runs) whenever the current row is loaded or
    // a field of it is written.
    Hook onCalcFields;
    // Runs once a new row has begun (the detail's link field already written); an error it
    // raises drops the new row and the data set goes back to the row it was on.
    Hook onNewRecord;
    // Called by post before anything is stored; an error it raises ends the post, nothing written.
    Hook beforePost;

    // Rows of another table that refer to this data set's rows by the value of a column (the
    // pay records by employee number). When a save changes that value in a stored row and rows
    // there carry the old value, onRenumber is asked with the old and new value and how many
    // rows carry it: Move changes those rows to the new value in the same transaction as the
    // save (the other data sets of that table take them in), Keep leaves them, Cancel ends the
    // save with Abort, nothing written, the row still being edited. Without onRenumber: Keep.
    // nameColumn names this table's rows in onRenumberHeld's question (their key when empty).
    void setReferencedBy(const QString& column, const QString& table, const QString& refColumn,
                         const QString& nameColumn = {});
    enum class Renumber { Move, Keep, Cancel };
    std::function<Renumber(const QString& from, const QString& to, int rows)> onRenumber;
    // A value other rows of this table hold as well: the referring rows never move onto it (they
    // would join another row's) nor off it (whose they are cannot be told). Such a save asks
    // onRenumberHeld in place of onRenumber when the new value is held, or when the old one is
    // shared and rows refer to it: Keep saves the row alone (Move counts as Keep), Cancel ends the
    // save with Abort. Without onRenumberHeld: Keep.
    struct HeldValue {
        QString from;
        QString to;
        int rows = 0;                // referring rows carrying from
        QStringList toHeldBy;        // the other rows holding to, by nameColumn
        QStringList fromSharedWith;  // the other rows holding from, by nameColumn
    };
    std::function<Renumber(const HeldValue&)> onRenumberHeld;
    // A save refused because the row was deleted elsewhere keeps the typed values as a new row.
    // Its next save (a move's included) first asks this: Store stores it as a new row, Drop drops
    // it (as cancel), Cancel ends the save with Abort and keeps it. Without the hook: Store.
    enum class StoreAgain { Store, Drop, Cancel };
    std::function<StoreAgain(DataSet&)> onStoreAgain;
    // How the user saves a row on the data set's screen, after "再" in the refusals that say
    // what happens next ("按「存檔」或換到別筆資料"); "存檔一次" unless set.
    void setSaveWording(const QString& wording) { m_saveWording = wording; }

    // Why the store opened the file read-only (a sentence naming the file); empty when the
    // data set is closed or its file may be written.
    QString readOnlyReason() const;

    // Observers, for data sources; returns a handle for removeObserver.
    int addObserver(Observer observer);
    void removeObserver(int handle);

    // Status.
    bool isActive() const { return m_state != DataSetState::Inactive; }
    DataSetState state() const { return m_state; }
    bool isModified() const { return m_modified; }
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }
    bool isEmpty() const { return presentedCount() == 0; }
    // Open and not read-only (a query, or a file that could not be written when opened).
    bool canModify() const;
    bool isEditing() const { return m_state == DataSetState::Edit || m_state == DataSetState::Insert; }

    // Operations. A closed data set refuses them ("Cannot perform this operation on a closed
    // dataset"), save open, close, setActive, cancel, and post, which says it is not editing.

    // Reads every row (or runs the query), binds the fields, orders, selects the master's rows
    // and makes the first row current; nothing when already open. Refuses, staying closed: a
    // store error, a declared field without its column or of another kind, a stored value its
    // field's kind cannot hold, binary data or text that is not UTF-8 in any column (naming
    // the table, the row and the column).
    void open();
    // Drops the rows and whatever is typed, unstored; nothing when closed.
    void close();
    void setActive(bool active);
    // The step every move, search and add takes first: details settle, then pending text is
    // written into the fields (UpdateRecord); a modified row (a field written since editing
    // began, or since onNewRecord ran) is posted, an unmodified one dropped. What post
    // refuses is raised, and the row is still being edited.
    void settle();
    // Moves settle first. At the last row next only sets eof, at the first prior only bof.
    void first();
    void last();
    void next();
    void prior();
    // Settles, then makes current the first presented row, in key order, whose keyColumn text
    // starts with text (empty text: only an empty key); true when one is found. False, with
    // nothing moved, for no such row or no such column. Texts compare by code point; a key
    // stored as a number never matches.
    bool keySearch(const QString& keyColumn, const QString& text);
    // Settle, then begin a new row: append after the last presented row, insert at the current
    // one. Refused on a read-only data set ("Cannot modify a read-only dataset").
    void append();
    void insert();
    // Edit state for the current row; nothing when already editing; on an empty data set, the
    // same as insert. Refused on a read-only data set.
    void edit();
    // Stores the row: a new one is added and read back; an edited one gets only its written
    // columns (none written: nothing stored), provided each still holds what it held when
    // editing began. Refused outside edit and insert state ("Dataset not in edit or insert
    // mode"), by beforePost, by the store, and when a written column changed elsewhere or the
    // row is gone: it is then read again, the typed values kept (a row gone becomes a new
    // row), and the next post stores them.
    void post();
    // Drops what was typed and a new row; nothing outside edit and insert state.
    void cancel();
    // Deletes the current row from the table at once, typed values included; in insert state
    // the same as cancel. Refused on an empty data set ("Cannot perform this operation on an
    // empty dataset"), by the store (a read-only file), and when the row changed since it was
    // read: it then shows the stored row and a second delete deletes it. A row already
    // deleted elsewhere just leaves.
    void remove();

    // Fields.
    const std::vector<std::unique_ptr<Field>>& fields() const { return m_fields; }
    Field* findField(const QString& name) const; // any letter case; null when there is none
    Field* fieldByName(const QString& name) const; // throws "Field '%s' not found"

    // Presented rows, for grids. In insert state the new row counts, at its place.
    int presentedCount() const;
    int currentIndex() const; // -1 with no current row
    // The rowid of the stored row that is current; 0 in insert state, without a current row
    // and for query results. Tells apart rows that hold the same key.
    qint64 currentRowId() const;
    // The value of field in a presented row (the current row with what is typed); null for a
    // row out of range and for a calculated field of another row.
    QVariant presentedValue(int row, const Field* field) const;
    // Moves to a presented row (a grid click); settles first. A row out of range is ignored.
    void moveTo(int row);

    // The rows stored in the table at this moment (not the rows held) whose column holds the
    // text, in rowid order (oldest first), each with the named columns as text (null as
    // empty text); read through this data set's own connection.
    // Refuses a closed data set; store errors are raised.
    std::vector<QStringList> storedRows(const QString& column, const QString& text, const QStringList& columns) const;

    // For the benchmark: bytes held for the rows.
    size_t memoryUsed() const;

private:
    friend class Field;

    [[noreturn]] void fail(const QString& message) const;
    void requireActive() const;
    void requireWritable() const;
    void notify(DataEvent event, const Field* field = nullptr);
    void readTable(StoreConnection& store);
    int columnOf(const QString& name) const;
    void applyOrder();
    int compareRows(uint32_t a, uint32_t b) const;
    void sortByColumn(std::vector<uint32_t>& rows, int column) const;
    void setView(std::vector<uint32_t> view);
    void renumberView(size_t from);
    void selectAll();
    bool reselect();
    std::optional<QString> linkKey() const;
    void afterMasterChange();
    void editingEnded();
    void loadCurrent();
    static QVariant fromRaw(FieldKind kind, const RawValue& stored);
    void runCalc();
    void moved();
    void startNewRow(int at);
    void writeField(Field* field, const QVariant& value);
    QVariant storedValue(const Field* field) const;
    std::vector<ColumnValue> originalColumns(const RowStore::Row& row) const;
    std::vector<ColumnValue> writtenColumns() const;
    void buildSearchView(int column);
    // added: a row just read in, in neither view yet.
    void placeInOrder(uint32_t rowIndex, bool added = false);
    void placeInSearchView(uint32_t rowIndex, bool added = false);

    // Rows stored or deleted elsewhere.
    void peerStored(qint64 rowid, const std::vector<StoreColumn>& columns, const RawValue* values) override;
    void peerDeleted(qint64 rowid) override;
    void peerKeptOnly(qint64 after, qint64 last, const std::vector<qint64>& kept) override;
    bool takeStored(uint32_t rowIndex, const RawValue* cells);
    bool takeStored(uint32_t rowIndex, const std::vector<QVariant>& cells);
    void dropRow(uint32_t rowIndex);
    bool inSelection(uint32_t rowIndex) const;
    void present(uint32_t rowIndex);
    void unpresent(uint32_t rowIndex);
    void afterRowsChanged(uint32_t current, bool currentChanged, bool shownChanged, bool placed);
    void followMaster();
    void tellStored(uint32_t rowIndex);
    std::optional<std::vector<QVariant>> readStored(qint64 rowid); // nullopt: the row is gone
    [[noreturn]] void refuseStale(uint32_t rowIndex);
    // Referring rows: the old and new value a save of changed moves them from and to, when it
    // should (asked through onRenumber; Cancel raises Abort).
    struct Renumbering {
        QString from;
        QString to;
    };
    std::optional<Renumbering> askRenumber(const std::vector<ColumnValue>& changed);
    // record: write the moves into the record of changes (changehook.h) as well.
    std::vector<qint64> moveReferences(const Renumbering& r, const ChangeHook* record);
    // The other rows of this table holding value in the referenced column, by m_refNameColumn.
    QStringList otherHolders(const QString& value, qint64 self);
    // The hook that records this save (changehook.h), null when it is not recorded; makes the
    // record's table at the first one.
    const ChangeHook* startChangeRecord();
    QStringList columnNames() const;
    void tellReferencesMoved(const std::vector<qint64>& rowids);
    void showStoredBesideTyped(uint32_t rowIndex);

    QString m_name;
    Kind m_kind;
    QString m_connectionString;
    QString m_table;
    QString m_sql;
    QString m_serverSql;
    std::vector<std::pair<QString, QString>> m_params;
    QStringList m_indexFields;
    DataSet* m_master = nullptr;
    QString m_masterField;
    QString m_linkColumn;
    std::vector<DataSet*> m_details;
    std::vector<std::unique_ptr<Field>> m_fields;
    bool m_dynamicFields = false;     // fields made from the result's columns on open
    std::vector<std::pair<int, Observer>> m_observers;
    int m_nextObserver = 1;

    // Open state.
    std::unique_ptr<StoreConnection> m_store;
    bool m_readOnly = false;
    DataSetState m_state = DataSetState::Inactive;
    bool m_modified = false;
    bool m_bof = false;
    bool m_eof = false;
    bool m_inCalc = false;
    std::vector<StoreColumn> m_columns;
    std::vector<int> m_fieldColumn;   // field index -> store column, -1 for calculated
    std::vector<int> m_columnField;   // store column -> field index, -1 when no field reads it
    std::vector<int> m_orderColumns;  // store columns of IndexFieldNames
    RowStore m_rows;                  // every row read, by row index
    std::vector<uint32_t> m_order;    // row indices in IndexFieldNames order (or store order)
    std::vector<uint32_t> m_view;     // presented rows
    std::vector<int32_t> m_viewPos;   // row index -> position in m_view, -1 when not presented
    std::optional<std::optional<QString>> m_selection; // link value in force (detail only)
    int m_searchColumn = -1;
    std::vector<uint32_t> m_searchView; // row indices sorted by the search column
    int m_pos = -1;                   // current position in m_view; the new row's place in insert state
    int m_prevPos = -1;               // current position before a new row began
    std::vector<QVariant> m_current;  // values of the current row, calculated fields included
    std::vector<bool> m_written;      // fields written since the row began or editing started
    std::vector<QVariant> m_editBase; // the edited row's stored cells as read when editing began
    bool m_editedRowGone = false;     // the edited row was deleted elsewhere meanwhile
    bool m_askStoreAgain = false;     // the new row holds a row deleted elsewhere: ask before storing
    bool m_changeTableReady = false;  // the record of changes has its table in this open's file
    QString m_saveWording = QStringLiteral("存檔一次");
    QString m_refColumn;              // setReferencedBy
    QString m_refTable;
    QString m_refTableColumn;
    QString m_refNameColumn;
};

} // namespace data
