// A driver of the real program for the tests that start it: a Qt generic plugin that the program
// loads at its start when QT_PLUGIN_PATH names the folder above this plugin's "generic" folder
// and QT_QPA_GENERIC_PLUGINS is "quillbeamdriver:<action>". It does in the main window what a
// user would, through the widgets' public interface only, and writes "driver: <state>" to
// standard error once that is done, so that a test acts on the program then (a termination
// signal). A dialog shown meanwhile (the settings sheet of a program without an account) is
// cancelled first, as a user would. The driver gives up (and says so) after a bounded number of
// steps.
//
// The auction is the first row whose item-number cell holds a number. Actions:
//   edit/<text>  opens the auction's Max Bid cell and types <text>: "driver: editing"
//   menu         opens the grid's pop-up menu on the auction's row: "driver: menu open"
//   drag         drags the auction's row (the drag stays under way): "driver: dragging"
//   answer/<caption>=<button>
//                presses <button> in the question box titled <caption> once it shows (other
//                dialogs are cancelled meanwhile): "driver: answered"
//   answer/<caption>=<button>@<file>
//                the same once the file <file> exists (the test says when), the box left open
//                until then
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDrag>
#include <QFileInfo>
#include <QGenericPlugin>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTableView>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kItemColumn = 2;
constexpr int kNameColumn = 4;
constexpr int kMaxBidColumn = 10;
constexpr int kStepMs = 100;
constexpr int kMaxSteps = 1200;  // two minutes

class ProgramDriver : public QObject {
public:
    explicit ProgramDriver(const QString& action) : m_action(action) {
        connect(&m_timer, &QTimer::timeout, this, [this] { Step(); });
        m_timer.start(kStepMs);
    }

private:
    static void Say(const char* state) {
        std::fprintf(stderr, "driver: %s\n", state);
        std::fflush(stderr);
    }

    void Finish(const char* state) {
        Say(state);
        m_timer.stop();
    }

    static QTableView* FindGrid() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* main = qobject_cast<QMainWindow*>(window);
            if (main && main->isVisible())
                if (auto* grid = main->findChild<QTableView*>()) return grid;
        }
        return nullptr;
    }

    static int AuctionRow(const QTableView& grid) {
        const QAbstractItemModel* model = grid.model();
        for (int row = 0; model && row < model->rowCount(); ++row) {
            bool number = false;
            model->index(row, kItemColumn).data().toString().toLongLong(&number);
            if (number && !grid.isRowHidden(row)) return row;
        }
        return -1;
    }

    static void Type(QWidget* widget, const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &release);
        }
    }

    static void PostMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QApplication::postEvent(
            target, new QMouseEvent(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, Qt::NoModifier));
    }

    void Step() {
        if (++m_steps > kMaxSteps) return Finish("gave up");
        const bool answering = m_action.startsWith(QStringLiteral("answer/"));
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (answering && Answer(*modal, m_action.mid(7))) return;
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                Say("cancelled a dialog");
                dialog->reject();
            }
            return;
        }
        if (answering) return;
        QTableView* grid = FindGrid();
        const int row = grid ? AuctionRow(*grid) : -1;
        if (row < 0) return;
        if (m_action.startsWith(QStringLiteral("edit/"))) return Edit(*grid, row, m_action.mid(5));
        if (m_action == QStringLiteral("menu")) return OpenMenu(*grid, row);
        if (m_action == QStringLiteral("drag")) return Drag(*grid, row);
        Finish("unknown action");
    }

    // Presses the button in `modal` when it is the question that `captionAndButton` names.
    bool Answer(QWidget& modal, const QString& captionAndButton) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        const QString caption = captionAndButton.section(QLatin1Char('='), 0, 0);
        const QString answer = captionAndButton.section(QLatin1Char('='), 1);
        const QString label = answer.section(QLatin1Char('@'), 0, 0);
        const QString when = answer.section(QLatin1Char('@'), 1);
        if (box == nullptr || box->windowTitle() != caption) return false;
        if (!when.isEmpty() && !QFileInfo::exists(when)) return true;  // the test says when
        for (QAbstractButton* button : box->buttons()) {
            if (button->text().remove(QLatin1Char('&')) != label) continue;
            Finish("answered");
            button->click();
            return true;
        }
        Finish("no such button");
        return true;
    }

    void Edit(QTableView& grid, int row, const QString& text) {
        grid.edit(grid.model()->index(row, kMaxBidColumn));
        auto* editor = grid.viewport()->findChild<QLineEdit*>();
        if (editor == nullptr || !editor->isVisible()) return;
        editor->setFocus();
        editor->selectAll();
        Type(editor, text);
        if (editor->text() == text) Finish("editing");
    }

    void OpenMenu(QTableView& grid, int row) {
        if (qobject_cast<QMenu*>(QApplication::activePopupWidget())) return Finish("menu open");
        if (m_posted) return;
        m_posted = true;
        const QPoint at = grid.visualRect(grid.model()->index(row, kNameColumn)).center();
        QApplication::postEvent(grid.viewport(),
                                new QContextMenuEvent(QContextMenuEvent::Mouse, at, grid.viewport()->mapToGlobal(at)));
    }

    void Drag(QTableView& grid, int row) {
        if (grid.findChild<QDrag*>()) return Finish("dragging");
        // Each try: the row selected, a press on it and moves away with the button held (the
        // first move begins the drag, a farther one starts it); a drag that ended at once (a
        // platform without drags) is tried again until the steps run out.
        grid.selectRow(row);
        const QPoint at = grid.visualRect(grid.model()->index(row, kNameColumn)).center();
        QWidget* viewport = grid.viewport();
        PostMouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton);
        for (int distance = 5; distance <= 60; distance += 5)
            PostMouse(viewport, QEvent::MouseMove, at + QPoint(0, distance), Qt::LeftButton);
    }

    QString m_action;
    QTimer m_timer;
    int m_steps = 0;
    bool m_posted = false;
};

class ProgramDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ProgramDriver.json")
public:
    QObject* create(const QString& key, const QString& specification) override {
        if (key != QStringLiteral("quillbeamdriver")) return nullptr;
        return new ProgramDriver(specification);
    }
};

}  // namespace

#include "ProgramDriver.moc"
