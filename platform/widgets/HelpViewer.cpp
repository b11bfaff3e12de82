/*
 * Opens a Qt Help collection and shows it as three tabs of navigation beside a page browser. Open
 * must succeed before BuildWindow runs; after a failure the widget pointers stay null, and the
 * public methods test for that or for m_open. Choices in the contents, the index and the search
 * results, as well as qthelp links in a page, go through ShowPage, which asks the engine for the
 * page before the browser gets it. The browser then reads the page's bytes back from the same
 * engine.
 */
#include "platform/widgets/HelpViewer.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QHelpSearchResultWidget>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "platform/widgets/MarkupTranslator.h"

namespace platform::widgets {

namespace {

constexpr char kHelpScheme[] = "qthelp";

// A text browser that reads its pages and pictures from the help collection alone.
class HelpBrowser : public QTextBrowser {
public:
    HelpBrowser(QHelpEngine& engine, QWidget* parent) : QTextBrowser(parent), m_engine(engine) {
        // With both settings off a click changes nothing in the browser itself; it only emits
        // anchorClicked, and the handler in BuildWindow decides where the link goes.
        setOpenLinks(false);
        setOpenExternalLinks(false);
    }

    // Called by the browser for the page and for what the page refers to, such as pictures. An
    // address with another scheme yields an empty value, so a page cannot pull in web or disk
    // content.
    QVariant loadResource(int type, const QUrl& name) override {
        (void)type;
        if (name.scheme() != QLatin1String(kHelpScheme)) return {};
        const QByteArray bytes = m_engine.fileData(name);
        if (bytes.isEmpty()) return {};
        return bytes;
    }

private:
    // Not owned; it must outlive the browser, which the destructor sees to by deleting the
    // splitter first.
    QHelpEngine& m_engine;
};

}  // namespace

HelpViewer::HelpViewer(const QString& collectionFile, QWidget* parent)
    : QWidget(parent, parent ? Qt::Window : Qt::WindowFlags()) {
    setObjectName(QStringLiteral("helpViewer"));
    m_open = Open(collectionFile);
    if (m_open) BuildWindow();
}

// After a failed Open m_splitter is null and the delete does nothing.
HelpViewer::~HelpViewer() {
    // The engine's widgets go before the engine (a child of this window made before them).
    delete m_splitter;
}

bool HelpViewer::Open(const QString& collectionFile) {
    // Qt Help makes an empty collection where none exists: look first.
    const QFileInfo file(collectionFile);
    if (collectionFile.isEmpty() || !file.exists()) {
        m_error = QStringLiteral("Help file not found:\n") + collectionFile;
        return false;
    }
    if (!file.isFile() || !file.isReadable()) {
        m_error = QStringLiteral("The help file cannot be read:\n") + collectionFile;
        return false;
    }
    m_engine = new QHelpEngine(file.absoluteFilePath(), this);
    // Has to come before setupData, which opens the collection; the same goes for the warning
    // connection below, or messages from the opening would be lost.
    m_engine->setReadOnly(true);
    connect(m_engine, &QHelpEngineCore::warning, this,
            [](const QString& text) { qWarning("help viewer: %s", qUtf8Printable(text)); });
    // Made before the collection is opened, so that it indexes the documentation once it is.
    m_engine->searchEngine();
    const bool setUp = m_engine->setupData();
    // setupData can succeed on a collection with no documentation registered. The engine then may
    // have no error to report, which is why a reason is supplied below.
    if (setUp && !m_engine->registeredDocumentations().isEmpty()) return true;
    // Not a help collection (damaged, or another kind of file), or one without documentation.
    QString reason = m_engine->error();
    if (reason.isEmpty()) reason = QStringLiteral("It holds no documentation.");
    m_error = QStringLiteral("The help file cannot be opened:\n") + collectionFile + u'\n' + reason;
    return false;
}

void HelpViewer::BuildWindow() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter = splitter;
    layout->addWidget(splitter);

    // The order of the addTab calls below must match the values of Tab (Contents 0, Index 1,
    // Search 2), because ShowAt and CurrentTab cast between the two.
    m_tabs = new QTabWidget(splitter);
    m_tabs->setObjectName(QStringLiteral("helpTabs"));

    // Contents.
    QHelpContentWidget* contents = m_engine->contentWidget();
    contents->setObjectName(QStringLiteral("helpContents"));
    m_tabs->addTab(contents, QStringLiteral("Contents"));
    connect(contents, &QHelpContentWidget::linkActivated, this, [this](const QUrl& url) { ShowPage(url); });
    // The handler reaches m_browser through ShowFirstPage, and the browser is made further down,
    // so the signal must not be delivered before this method has finished. contentsReady comes
    // last, when the first page is already set.
    connect(m_engine->contentModel(), &QHelpContentModel::contentsCreated, this, [this, contents] {
        contents->expandToDepth(0);
        ShowFirstPage();
        emit contentsReady();
    });

    // Index: a field that narrows the keywords, Enter opens the one selected.
    auto* indexPage = new QWidget(m_tabs);
    auto* indexLayout = new QVBoxLayout(indexPage);
    auto* lookFor = new QLabel(QStringLiteral("&Look for:"), indexPage);
    m_indexFilter = new QLineEdit(indexPage);
    m_indexFilter->setObjectName(QStringLiteral("helpIndexFilter"));
    lookFor->setBuddy(m_indexFilter);
    indexLayout->addWidget(lookFor);
    indexLayout->addWidget(m_indexFilter);
    QHelpIndexWidget* index = m_engine->indexWidget();
    index->setObjectName(QStringLiteral("helpIndex"));
    indexLayout->addWidget(index);
    m_tabs->addTab(indexPage, QStringLiteral("Index"));
    connect(m_indexFilter, &QLineEdit::textChanged, index,
            [index](const QString& text) { index->filterIndices(text); });
    connect(m_indexFilter, &QLineEdit::returnPressed, index, &QHelpIndexWidget::activateCurrentItem);
    connect(index, &QHelpIndexWidget::documentActivated, this,
            [this](const QHelpLink& document, const QString&) { ShowPage(document.url); });
    // A keyword may lead to several pages; the first is opened without asking the user to choose.
    connect(index, &QHelpIndexWidget::documentsActivated, this,
            [this](const QList<QHelpLink>& documents, const QString&) {
                if (!documents.isEmpty()) ShowPage(documents.front().url);
            });

    // Search: the query above, the pages found below.
    QHelpSearchEngine* search = m_engine->searchEngine();
    auto* searchPage = new QWidget(m_tabs);
    auto* searchLayout = new QVBoxLayout(searchPage);
    QHelpSearchQueryWidget* query = search->queryWidget();
    query->setObjectName(QStringLiteral("helpSearchQuery"));
    QHelpSearchResultWidget* results = search->resultWidget();
    results->setObjectName(QStringLiteral("helpSearchResults"));
    searchLayout->addWidget(query);
    searchLayout->addWidget(results, 1);
    m_tabs->addTab(searchPage, QStringLiteral("Search"));
    connect(query, &QHelpSearchQueryWidget::search, search, [search, query] { search->search(query->searchInput()); });
    connect(results, &QHelpSearchResultWidget::requestShowLink, this, [this](const QUrl& url) { ShowPage(url); });

    // The page.
    m_browser = new HelpBrowser(*m_engine, splitter);
    m_browser->setObjectName(QStringLiteral("helpPage"));
    // The browser resolves a relative link against the current page before emitting this, so a
    // link between help pages arrives with the qthelp scheme. Another address is passed to the
    // desktop only if IsOpenableAddress accepts it.
    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.scheme() == QLatin1String(kHelpScheme)) {
            ShowPage(url);
        } else if (IsOpenableAddress(url.toString())) {
            QDesktopServices::openUrl(url);
        }
    });

    // Adding the tabs before the page fixes their places: index 0 on the left, index 1 on the
    // right. The stretch factor then gives extra width to the page when the window grows.
    splitter->addWidget(m_tabs);
    splitter->addWidget(m_browser);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 560});
    resize(820, 560);
}

// The m_open test guards the pointers used below, which are null on a closed viewer. A minimized
// window needs showNormal, since show alone would leave it minimized. Focus is set last, once the
// tab is current and the window is visible.
bool HelpViewer::ShowAt(Tab tab) {
    if (!m_open) return false;
    m_tabs->setCurrentIndex(static_cast<int>(tab));
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    switch (tab) {
        case Tab::Contents: m_engine->contentWidget()->setFocus(); break;
        case Tab::Index: m_indexFilter->setFocus(); break;
        case Tab::Search: m_engine->searchEngine()->queryWidget()->setFocus(); break;
    }
    return true;
}

HelpViewer::Tab HelpViewer::CurrentTab() const {
    return m_tabs ? static_cast<Tab>(m_tabs->currentIndex()) : Tab::Contents;
}

// Checks everything before touching the browser, so a false result leaves the current page as it
// was. A page that exists but has no bytes counts as not found.
bool HelpViewer::ShowPage(const QUrl& url) {
    if (!m_open || url.scheme() != QLatin1String(kHelpScheme)) return false;
    const QUrl found = m_engine->findFile(url);
    if (!found.isValid() || m_engine->fileData(found).isEmpty()) return false;
    m_browser->setSource(found);
    if (QHelpContentWidget* contents = m_engine->contentWidget()) {
        // Keeps the contents tree in step with pages reached by other ways. Not every page has an
        // entry there; without one the old selection stays. Setting the current index does not
        // activate the entry, so this does not call ShowPage again.
        const QModelIndex at = contents->indexOf(found);
        if (at.isValid()) contents->setCurrentIndex(at);
    }
    return true;
}

QUrl HelpViewer::CurrentPage() const { return m_browser ? m_browser->source() : QUrl(); }

// Runs when the contents are built, which may be after a caller has already used ShowPage; a page
// already shown is therefore kept. Empty contents leave the browser blank.
void HelpViewer::ShowFirstPage() {
    if (!m_browser->source().isEmpty()) return;
    QHelpContentModel* model = m_engine->contentModel();
    if (model->rowCount() == 0) return;
    if (const QHelpContentItem* first = model->contentItemAt(model->index(0, 0))) ShowPage(first->url());
}

}  // namespace platform::widgets
