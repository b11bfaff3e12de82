// A help window over a Qt Help collection (.qhc, made by qhelpgenerator): the collection's
// contents, its keyword index and its full-text search in tabs on the left, the page on the right.
// One window is meant to be kept and shown again at the tab asked for.
//
// The collection is opened read-only and never created: a missing file, a file that is not a
// help collection and a collection without documentation leave the viewer closed, with the
// reason in ErrorText, and ShowAt then shows nothing. Pages come only from the collection
// (qthelp:// addresses); a link to an http or https address opens in the browser, anything else
// is ignored.
//
// The contents and the index are built by Qt Help on threads of its own after the collection is
// opened, and the search index the first time it is needed (in a folder beside the collection,
// as Qt Help keeps it); the widgets fill in when they are ready.
//
// GUI thread only.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QHelpEngine;
class QLineEdit;
class QSplitter;
class QTabWidget;
class QTextBrowser;

namespace platform::widgets {

class HelpViewer : public QWidget {
    Q_OBJECT
public:
    enum class Tab { Contents = 0, Index = 1, Search = 2 };

    // Opens `collectionFile`; see IsOpen. A top-level window (without a parent) unless `parent`
    // is given, which it then stays above.
    explicit HelpViewer(const QString& collectionFile, QWidget* parent = nullptr);
    ~HelpViewer() override;

    // Whether the collection could be opened; if not, ErrorText says why (lines end with "\n").
    bool IsOpen() const { return m_open; }
    QString ErrorText() const { return m_error; }

    // Shows the window, raised, at `tab` (the keyboard focus in its entry field). False, and
    // nothing shown, when the collection is not open.
    bool ShowAt(Tab tab);
    Tab CurrentTab() const;

    // Shows a page of the collection; false for an address the collection does not hold.
    bool ShowPage(const QUrl& url);
    // The page shown (a qthelp:// address); empty before the first.
    QUrl CurrentPage() const;

    QHelpEngine* Engine() const { return m_engine; }
    QTabWidget* Tabs() const { return m_tabs; }
    QTextBrowser* Browser() const { return m_browser; }
    QLineEdit* IndexFilter() const { return m_indexFilter; }

signals:
    // The contents are built (and the first page shown when none was).
    void contentsReady();

private:
    bool Open(const QString& collectionFile);
    void BuildWindow();
    void ShowFirstPage();

    bool m_open = false;
    QString m_error;
    QHelpEngine* m_engine = nullptr;
    QSplitter* m_splitter = nullptr;  // the tabs and the page
    QTabWidget* m_tabs = nullptr;
    QTextBrowser* m_browser = nullptr;
    QLineEdit* m_indexFilter = nullptr;
};

}  // namespace platform::widgets
