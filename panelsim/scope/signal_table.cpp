/*
 * Presents one store family (or the queues) as a table model. Each Refresh re-reads every row, but
 * signal names only on every tenth pass; only rows that changed emit dataChanged. Edits go through
 * storelink and are followed by a Refresh. Rows of DIG, POS, ANA and ULTRA can be dragged as
 * signal lists. TSignalFilter narrows the view by the index or name column.
 */
#include "signal_table.h"

#include <QFont>
#include <QMimeData>

#include "scope/signal_drag.h"
#include "sigpost.h"
#include "storelink.h"

using sigtrace::Kind;

namespace
{

// Indexed by int(TTableFamily), so the order must follow the enum from Dig to Lcd. Queues has no
// entry and is handled before any indexing.
constexpr sigpost_family StoreFamily[] = {SIGPOST_FAMILY_DIG, SIGPOST_FAMILY_POS, SIGPOST_FAMILY_ANA,
                                          SIGPOST_FAMILY_ULTRA, SIGPOST_FAMILY_LCD};
// Indexed by the row number in the Queues family.
constexpr const char *QueueNames[] = {"KBD", "COM in", "COM out"};

// LCD and Queues have no Kind, so their rows have no SignalId and cannot be dragged.
std::optional<Kind> KindOf(TTableFamily f)
{
    switch (f) {
    case TTableFamily::Dig: return Kind::Dig;
    case TTableFamily::Pos: return Kind::Pos;
    case TTableFamily::Ana: return Kind::Ana;
    case TTableFamily::Ultra: return Kind::Ultra;
    default: return std::nullopt;
    }
}

QString LcdLineText(TObjInx line)
{
    QString s;
    for (const char ch : storelink::LcdLine(line))
        s += ch >= 0x20 && ch < 0x7f ? QChar(ch) : QChar(' ');
    return s;
}

} // namespace

const char *TableFamilyName(TTableFamily f)
{
    // Indexed in enum order, ending with Queues.
    static const char *names[] = {"DIG", "POS", "ANA", "ULTRA", "LCD", "Queues"};
    return names[int(f)];
}

TSignalTable::TSignalTable(QObject *parent) : QAbstractTableModel(parent) {}

// Clearing the rows makes the next Refresh resize them. Resetting FNamePass makes that pass read
// the names.
void TSignalTable::SetFamily(TTableFamily f)
{
    beginResetModel();
    FFamily = f;
    FRows.clear();
    FNamePass = 0;
    endResetModel();
    Refresh();
}

int TSignalTable::StoreRows() const
{
    if (FFamily == TTableFamily::Queues) return SIGPOST_QUEUE_COUNT;
    sigpost_family_info info{};
    // A family that is not created, or whose info cannot be read, shows no rows.
    if (sigpost_family_get_info(StoreFamily[int(FFamily)], &info) != 0 || !info.created) return 0;
    return info.size;
}

std::optional<sigtrace::SignalId> TSignalTable::SignalOf(int row) const
{
    const auto kind = KindOf(FFamily);
    // Only families with a Kind, and only rows within the current count, give an ID.
    if (!kind || row < 0 || row >= int(FRows.size())) return std::nullopt;
    return sigtrace::SignalId{*kind, uint16_t(row)};
}

TSignalTable::Row TSignalTable::ReadRow(int i) const
{
    Row r;
    if (FFamily == TTableFamily::Queues) {
        r.Index = QString::fromLatin1(QueueNames[i]);
        const int n = sigpost_queue_length(sigpost_queue(i));
        // A negative length means the queue is not created.
        r.Value = n < 0 ? tr("not created") : tr("%1 bytes waiting").arg(n);
        return r;
    }
    r.Index = QString::number(i);
    const int subs = sigpost_family_subscribers(StoreFamily[int(FFamily)], TObjInx(i));
    // A negative subscriber count leaves the cell blank.
    r.Subscribers = subs < 0 ? QString() : QString::number(subs);
    if (FFamily == TTableFamily::Lcd) {
        r.Value = LcdLineText(TObjInx(i));
        return r;
    }
    const sigtrace::SignalId id{*KindOf(FFamily), uint16_t(i)};
    if (const auto v = sigtrace::ReadStoreValue(id)) r.Value = QString::number(*v);
    // Only ULTRA has the Strobe column.
    if (FFamily == TTableFamily::Ultra) r.Strobe = QString::number(ULTRAMSGGETSTROBE(TObjInx(i)));
    return r;
}

void TSignalTable::Refresh()
{
    const int n = StoreRows();
    // A changed row count means a full model reset, and the names are read again on that same
    // pass.
    if (n != int(FRows.size())) {
        beginResetModel();
        FRows.assign(size_t(n), Row{});
        endResetModel();
        FNamePass = 0;
    }
    // Names are read on passes 0, 10, 20 and so on. Other passes copy the previous name so the
    // comparison below does not see a change.
    const bool names = FNamePass++ % 10 == 0;
    for (int i = 0; i < n; ++i) {
        Row r = ReadRow(i);
        if (names) {
            if (const auto id = SignalOf(i)) r.Name = QString::fromStdString(sigtrace::StoreName(*id));
        } else {
            r.Name = FRows[size_t(i)].Name;
        }
        // Unchanged rows emit nothing, so views repaint only what moved.
        if (r == FRows[size_t(i)]) continue;
        FRows[size_t(i)] = r;
        emit dataChanged(index(i, 0), index(i, columnCount() - 1));
    }
}

int TSignalTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(FRows.size());
}

int TSignalTable::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid()) return 0;
    // ULTRA adds the fifth Strobe column.
    return FFamily == TTableFamily::Ultra ? 5 : 4;
}

QVariant TSignalTable::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case ColIndex: return FFamily == TTableFamily::Queues ? tr("Queue") : tr("Index");
    case ColName: return tr("Name");
    case ColValue: return FFamily == TTableFamily::Lcd ? tr("Text") : FFamily == TTableFamily::Queues ? tr("Fill") : tr("Value");
    case ColSubscribers: return tr("Subscribers");
    case ColStrobe: return tr("Strobe");
    default: return {};
    }
}

QVariant TSignalTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(FRows.size())) return {};
    const Row &r = FRows[size_t(index.row())];
    // Numbers are right-aligned. The Name column and LCD text are left as they are.
    if (role == Qt::TextAlignmentRole && index.column() != ColName && FFamily != TTableFamily::Lcd)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::FontRole && FFamily == TTableFamily::Lcd && index.column() == ColValue)
        return QFont(QStringLiteral("Monospace"));
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    switch (index.column()) {
    case ColIndex: return r.Index;
    case ColName: return r.Name;
    case ColValue: return r.Value;
    case ColSubscribers: return r.Subscribers;
    case ColStrobe: return r.Strobe;
    default: return {};
    }
}

Qt::ItemFlags TSignalTable::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid()) return f;
    if (KindOf(FFamily)) f |= Qt::ItemIsDragEnabled;
    const bool editable = (index.column() == ColValue && FFamily != TTableFamily::Queues) ||
                          (index.column() == ColStrobe && FFamily == TTableFamily::Ultra);
    return editable ? f | Qt::ItemIsEditable : f;
}

bool TSignalTable::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Going through flags rejects cells that are not editable, such as queue rows or Strobe
    // outside ULTRA.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const TObjInx i = TObjInx(index.row());
    if (FFamily == TTableFamily::Lcd) {
        // Written as Latin-1 and cut to LCD_LINE_SHOWN characters.
        storelink::SetLcdLine(i, value.toString().toLatin1().left(LCD_LINE_SHOWN).toStdString());
    } else {
        bool ok = false;
        const long v = value.toString().trimmed().toLong(&ok);
        // The Strobe column writes the strobe; any other value cell writes the family's own kind.
        const storelink::Kind kind = index.column() == ColStrobe ? storelink::Kind::Strobe
                                     : FFamily == TTableFamily::Dig ? storelink::Kind::Dig
                                     : FFamily == TTableFamily::Pos ? storelink::Kind::Pos
                                     : FFamily == TTableFamily::Ana ? storelink::Kind::Ana
                                                                    : storelink::Kind::Ultra;
        // A bit is 0 or 1 here, as with `sigpost set`; the store would keep any byte.
        const bool bit = kind == storelink::Kind::Dig || kind == storelink::Kind::Strobe;
        // Bits accept only 0 or 1, so "2" is refused for DIG. Other kinds use the range from
        // storelink::Info, and unparsable text is refused.
        if (!ok || v < storelink::Info(kind).lo || v > (bit ? 1 : storelink::Info(kind).hi)) return false;
        storelink::SetValue(kind, i, v);
    }
    Refresh();
    // The result follows sigpost_last_error after the write and re-read.
    return sigpost_last_error() == 0;
}

QStringList TSignalTable::mimeTypes() const
{
    return {QString::fromLatin1(SignalsMimeType)};
}

QMimeData *TSignalTable::mimeData(const QModelIndexList &indexes) const
{
    std::vector<sigtrace::SignalId> ids;
    for (const QModelIndex &i : indexes)
        if (const auto id = SignalOf(i.row()); id && std::find(ids.begin(), ids.end(), *id) == ids.end())
            ids.push_back(*id);
    std::sort(ids.begin(), ids.end());
    return SignalsMimeData(ids);
}

void TSignalFilter::SetText(const QString &text)
{
    FText = text.trimmed();
    invalidateRowsFilter();
}

bool TSignalFilter::filterAcceptsRow(int row, const QModelIndex &parent) const
{
    // An empty filter shows every row. Otherwise a row stays when the text appears, ignoring case,
    // in its index or name.
    if (FText.isEmpty()) return true;
    const QAbstractItemModel *m = sourceModel();
    for (int c : {int(TSignalTable::ColIndex), int(TSignalTable::ColName)})
        if (m->index(row, c, parent).data().toString().contains(FText, Qt::CaseInsensitive)) return true;
    return false;
}
