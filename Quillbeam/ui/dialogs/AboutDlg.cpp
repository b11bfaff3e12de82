/*
 * Builds the whole About window in its constructor: a picture beside a column of version, slogan
 * and links, then a rule, the legal text and an OK button. MakeLink makes the link labels, which
 * are kept in members, like the version label, for the accessors. The inner layouts are filled
 * first and joined at the end under the dialog's own layout.
 */
#include "Quillbeam/ui/dialogs/AboutDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Quillbeam/engine/settings/ProgramVersion.h"
#include "Quillbeam/engine/site/MakerServer.h"

namespace {

constexpr char kIconDesigner[] = "https://icons.kestrelwick.example/";

// A static that opens its address in the browser when clicked.
QLabel* MakeLink(QWidget* parent, const std::string& target, const QString& text, const char* name) {
    const QString address = QString::fromStdString(target);
    // Both values go into one arg call, which fills the markers in a single pass: with two chained
    // calls, the %2 of a %2F inside an address would be taken for the second marker. Escaping
    // keeps a quote in the address from ending the href attribute.
    auto* link =
        new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), text.toHtmlEscaped()), parent);
    link->setObjectName(QLatin1String(name));
    link->setTextFormat(Qt::RichText);
    // Lets the link be followed by mouse or keyboard; with setOpenExternalLinks Qt opens the
    // address itself, so no slot for linkActivated is needed.
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setOpenExternalLinks(true);
    link->setToolTip(address);
    return link;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Quillbeam"));
    setObjectName(QStringLiteral("aboutDialog"));

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("picture"));
    QIcon icon = QApplication::windowIcon();
    // Without a window icon the picture would stay empty, so the style's desktop icon takes its
    // place.
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DesktopIcon);
    picture->setPixmap(icon.pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    m_version = new QLabel(QString::fromStdString(GetProgramVersionText()), this);
    m_version->setObjectName(QStringLiteral("version"));
    QFont bold = m_version->font();
    bold.setBold(true);
    m_version->setFont(bold);
    auto* slogan = new QLabel(QStringLiteral("Your bid, in the last seconds, while you are elsewhere."), this);
    auto* years = new QLabel(QStringLiteral("Copyright \u00A9 2004-2026"), this);
    const std::string website = GetMakerWebsiteUrl();
    const std::string support = GetSupportPageUrl();
    m_makerLink = MakeLink(this, website, QStringLiteral("Kestrelwick"), "makerLink");
    auto* yearsLine = new QHBoxLayout;
    yearsLine->addWidget(years);
    yearsLine->addWidget(m_makerLink);
    // The stretch takes the spare width, so the maker's link stays right beside the years.
    yearsLine->addStretch(1);

    auto* links = new QFormLayout;
    m_websiteLink = MakeLink(this, website, QString::fromStdString(website), "websiteLink");
    m_supportLink = MakeLink(this, support, QString::fromStdString(support), "supportLink");
    m_iconsLink = MakeLink(this, kIconDesigner, QStringLiteral("Kestrelwick Design"), "iconsLink");
    links->addRow(QStringLiteral("Website:"), m_websiteLink);
    links->addRow(QStringLiteral("Support:"), m_supportLink);
    links->addRow(QStringLiteral("Icons by:"), m_iconsLink);

    auto* text = new QVBoxLayout;
    text->addWidget(m_version);
    text->addWidget(slogan);
    text->addLayout(yearsLine);
    text->addSpacing(8);
    text->addLayout(links);

    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addLayout(text, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* legal = new QLabel(
        QStringLiteral("This program is protected by copyright law. It is provided \"as is\", without warranty of any "
                       "kind.\n\nBidding on an auction is a binding offer: you alone answer for the bids that this "
                       "program places for you under the terms of the auction site."),
        this);
    legal->setObjectName(QStringLiteral("legal"));
    // Without wrapping, each paragraph of the notice would be a single line and would widen the
    // dialog to fit.
    legal->setWordWrap(true);
    QFont small = legal->font();
    // Taken from the label's own size, so 10 points become 9 and the notice follows the font in
    // use.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    legal->setFont(small);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAboutDlg::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(line);
    layout->addWidget(legal);
    layout->addWidget(buttons);
    setMinimumWidth(460);
}
