/*
 * Turns the report's items into checkable rows and, on a click, into text for a read-only viewer.
 * The constructor builds the widgets, connects the list's signals and then has OnInitDialog fill
 * the rows. After that a click goes through OnItemClick to ShowFile or ShowSystemInformation,
 * while a changed tick goes through OnItemChanged into m_items or m_includeSystemInformation. Both
 * paths rely on a row's number being its index in m_items, with the system information in the row
 * after the last item.
 */
#include "Tumblenote/ui/ViewReportDlg.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The list's columns: "Send Data" (the path), "Description", "Size" (always empty).
constexpr int kPathWidth = 250;
constexpr int kDescriptionWidth = 100;
constexpr int kSizeWidth = 100;

}  // namespace

CViewReportDlg::CViewReportDlg(std::vector<ReportItem> items, CSystemInfo systemInfo, bool includeSystemInformation,
                               std::string archivePath, QWidget* parent)
    : QDialog(parent),
      m_items(std::move(items)),
      m_systemInfo(std::move(systemInfo)),
      m_includeSystemInformation(includeSystemInformation),
      m_archivePath(std::move(archivePath)) {
    setWindowTitle(QStringLiteral("View Report"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Click a report item to view its contents. You may uncheck any items "
                                                "that you don't want to send to us."),
                                 this));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("1007"));
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({QStringLiteral("Send Data"), QStringLiteral("Description"), QStringLiteral("Size")});
    m_list->setColumnWidth(0, kPathWidth);
    m_list->setColumnWidth(1, kDescriptionWidth);
    m_list->setColumnWidth(2, kSizeWidth);
    // A path too long for its column keeps its file name in view.
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setMaximumHeight(150);
    layout->addWidget(m_list);
    m_viewer = new QPlainTextEdit(this);
    m_viewer->setObjectName(QStringLiteral("1008"));
    m_viewer->setReadOnly(true);
    m_viewer->setLineWrapMode(QPlainTextEdit::NoWrap);
    // 0 means no limit on the number of lines; a positive count would drop lines from the top.
    m_viewer->setMaximumBlockCount(0);
    QFont courier(QStringLiteral("Courier New"));
    courier.setStyleHint(QFont::Monospace);
    // The system's fixed font steps in where Courier New is not installed, so the hex columns
    // still line up.
    courier.setFamilies({QStringLiteral("Courier New"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    m_viewer->setFont(courier);
    layout->addWidget(m_viewer, 1);
    layout->addWidget(
        new QLabel(QStringLiteral("The full contents of the report are available in the following ZIP file"), this));
    m_archiveEdit = new QLineEdit(this);
    m_archiveEdit->setObjectName(QStringLiteral("1000"));
    m_archiveEdit->setReadOnly(true);
    layout->addWidget(m_archiveEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 480);

    connect(m_list, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { OnItemClick(m_list->indexOfTopLevelItem(item)); });
    // Connected before the list is filled, so OnInitDialog has to hold m_filling while it sets
    // texts and ticks.
    connect(m_list, &QTreeWidget::itemChanged, this, &CViewReportDlg::OnItemChanged);
    OnInitDialog();
}

void CViewReportDlg::OnInitDialog() {
    m_filling = true;
    m_list->clear();
    m_archiveEdit->setText(QString::fromStdString(m_archivePath));
    for (const ReportItem& reportItem : m_items) {
        // Giving the list as parent appends the row, so rows follow the order of m_items; sorting
        // the list would break that link.
        auto* row = new QTreeWidgetItem(m_list);
        row->setText(0, QString::fromStdString(reportItem.path));
        row->setText(1, QString::fromStdString(reportItem.description));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, reportItem.send ? Qt::Checked : Qt::Unchecked);
    }
    auto* last = new QTreeWidgetItem(m_list);
    last->setText(0, QStringLiteral("System Information"));
    last->setFlags(last->flags() | Qt::ItemIsUserCheckable);
    last->setCheckState(0, m_includeSystemInformation ? Qt::Checked : Qt::Unchecked);
    // With three items this is row 3, after rows 0 to 2.
    m_systemInformationRow = m_list->indexOfTopLevelItem(last);
    // The widths are the least: this toolkit's font is wider than the one they were measured in,
    // so a description ("System Info Log") widens its column rather than being cut.
    m_list->resizeColumnToContents(1);
    m_list->setColumnWidth(1, std::max(m_list->columnWidth(1), kDescriptionWidth));
    m_filling = false;
}

void CViewReportDlg::OnItemClick(int row) {
    // indexOfTopLevelItem gives -1 for an item it does not find.
    if (row < 0 || row == m_shownRow) return;
    if (row == m_systemInformationRow) {
        ShowSystemInformation();
    } else {
        ShowFile(row);
    }
    m_shownRow = row;
}

void CViewReportDlg::OnItemChanged(QTreeWidgetItem* item, int column) {
    // Ticks sit in column 0 only; changes made while filling are not the user's.
    if (m_filling || column != 0) return;
    const int row = m_list->indexOfTopLevelItem(item);
    const bool ticked = item->checkState(0) == Qt::Checked;
    if (row == m_systemInformationRow) {
        m_includeSystemInformation = ticked;
    } else if (row >= 0 && row < static_cast<int>(m_items.size())) {
        m_items[row].send = ticked;
    }
}

// Each row is an offset, four words and the characters, 66 bytes when full: 12 + 4 * 9 + 16 + 2. A
// block of 17 bytes gives a second row at 0x00000010 holding one byte. A length of 0 gives an
// empty string.
std::string CViewReportDlg::AppendHexDump(const uint8_t* block, size_t length) {
    std::string out;
    char text[32];
    for (size_t offset = 0; offset < length; offset += 16) {
        std::snprintf(text, sizeof text, "0x%08x: ", static_cast<unsigned>(offset));
        out += text;
        // Four little-endian words; past the end of the block a byte shows as blanks.
        for (size_t word = 0; word < 4; ++word) {
            // Runs i through 3, 2, 1, 0, highest address first: the bytes 01 02 03 04 show as
            // 04030201. The test comes before the decrement, so the unsigned i ends the loop at 0.
            for (size_t i = 4; i-- > 0;) {
                const size_t at = offset + word * 4 + i;
                if (at < length) {
                    std::snprintf(text, sizeof text, "%02x", block[at]);
                    out += text;
                } else {
                    // Two blanks for each absent byte keep the character column of a short last
                    // row in place.
                    out += "  ";
                }
            }
            out += ' ';
        }
        for (size_t i = 0; i < 16 && offset + i < length; ++i) {
            const uint8_t b = block[offset + i];
            // Only 32 to 126 are shown as they are, so a tab or a byte of 0x80 becomes a dot and
            // the dump stays plain ASCII.
            out += b < 32 || b >= 127 ? '.' : static_cast<char>(b);
        }
        out += "\r\n";
    }
    return out;
}

// The row must be an index into m_items; OnItemClick sends the system information row elsewhere. A
// file that cannot be opened or is not a regular one leaves the viewer empty.
void CViewReportDlg::ShowFile(int row) {
    m_viewerText.clear();
    const std::string& path = m_items[row].path;
    // The size test comes first because compare throws when its start lies past the end, as size()
    // - 4 would for a shorter path. The match is case-sensitive.
    const bool hex = path.size() >= 4 && path.compare(path.size() - 4, 4, ".dmp") == 0;
    std::string bytes;
    // Regular files only, opened without waiting (a FIFO would wait for a writer for ever).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // The check is made on the open descriptor, so it concerns the same file that is then read.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        uint8_t block[1024];
        size_t shown = 0;
        for (;;) {
            // Counts bytes read from the file, not text produced: a full block of 1024 bytes adds
            // 64 rows, 4224 bytes, to a hex dump.
            if (shown >= kMaxShownBytes) {
                bytes += kCutNotice;
                break;
            }
            const ssize_t n = read(fd, block, sizeof block);
            // A read interrupted by a signal is tried again; the end of the file or another error
            // keeps what was read so far.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const size_t length = static_cast<size_t>(n);
            shown += length;
            if (hex) {
                bytes += AppendHexDump(block, length);
            } else {
                // A block's text ends at its first 0 byte.
                const std::string_view text(reinterpret_cast<const char*>(block), length);
                // Without a 0 byte find returns npos and the whole block is taken. After a cut,
                // reading goes on with the next block.
                bytes += text.substr(0, text.find('\0'));
            }
        }
    }
    if (fd >= 0) ::close(fd);
    // Decoded only once all blocks are joined, so a UTF-8 character split between two reads stays
    // whole.
    m_viewerText = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // The carriage returns are removed from a copy; m_viewerText keeps them.
    m_viewer->setPlainText(QString(m_viewerText).remove(QLatin1Char('\r')));
}

std::string CViewReportDlg::SystemInformationLine(const std::string& name, const std::string& value) {
    char line[2200];
    // The name "OS" is padded with blanks to 20 columns before its value; a name too long for them
    // is not cut, and its value follows at once. snprintf returns the length the full line would
    // have had, which is how a cut is noticed below.
    const int n = std::snprintf(line, sizeof line, "%-20s%s", (name + ":").c_str(), value.c_str());
    size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 1);
    // A line cut at the buffer's end loses the character it cut into, not a part of it.
    if (n >= 0 && static_cast<size_t>(n) > length) {
        // Steps back over continuation bytes (10xxxxxx) to find the lead byte of the last
        // character.
        size_t start = length;
        while (start > 0 && (static_cast<uint8_t>(line[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0 && static_cast<uint8_t>(line[start - 1]) >= 0xC0) {
            const auto lead = static_cast<uint8_t>(line[start - 1]);
            // The lead byte tells how long its character is. If E2 82 are the last two bytes kept
            // of a three-byte character, at 2197 and 2198, then 2199 - 2197 = 2 is less than 3 and
            // the length drops to 2197.
            const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (length - (start - 1) < need) length = start - 1;
        }
    }
    return std::string(line, length) + "\r\n";
}

void CViewReportDlg::ShowSystemInformation() {
    m_viewerText.clear();
    for (int i = 0; i < m_systemInfo.GetCount(); ++i) {
        const std::string line = SystemInformationLine(m_systemInfo.GetName(i), m_systemInfo.GetValueAt(i));
        // Lines can be decoded one by one because SystemInformationLine does not end one inside a
        // character.
        m_viewerText += QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    }
    m_viewer->setPlainText(QString(m_viewerText).remove(QLatin1Char('\r')));
}
