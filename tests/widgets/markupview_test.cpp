// The markup view's links: they act on the mouse press; msg links stay in the program; only
// http and https addresses reach the browser. Pictures by handle come from the program's lookup;
// one that names nothing draws nothing.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <vector>

#include "platform/widgets/ImageRegistry.h"
#include "platform/widgets/MarkupView.h"
#include "tests/widgets/LinkPress.h"

using platform::widgets::MarkupView;

namespace {

class MarkupViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkupView::SetAddressOpener([this](const QUrl& url) {
            opened.push_back(url.toString());
            return true;
        });
    }
    void TearDown() override { MarkupView::SetAddressOpener({}); }

    // Records the view's msg links.
    void Watch(MarkupView& view) {
        QObject::connect(&view, &MarkupView::messageLink, [this](const QString& text) { messages.push_back(text); });
    }

    std::vector<QString> opened;
    std::vector<QString> messages;
};

TEST_F(MarkupViewTest, MessageLinkActsOnPress) {
    MarkupView view;
    view.SetMarkup(QStringLiteral("Go <a msg = \"log_balloon_next\">next page</a> now"));
    Watch(view);
    ASSERT_TRUE(qbtest::PressLink(&view, QStringLiteral("msg:log_balloon_next")));
    EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("log_balloon_next")})
        << "the press alone acts, without a release";
    EXPECT_TRUE(opened.empty());
}

TEST_F(MarkupViewTest, PressBesideALinkDoesNothing) {
    MarkupView view;
    view.SetMarkup(QStringLiteral("<a msg=x>x</a> and a long tail of plain text"));
    Watch(view);
    qbtest::PressAt(&view, QPoint(view.sizeHint().width() - 3, 3));
    EXPECT_TRUE(messages.empty());
}

TEST_F(MarkupViewTest, HttpLinkOpensInTheBrowserOnPress) {
    MarkupView view;
    view.SetMarkup(QStringLiteral("<a href=\"https://example.com/item?id=1\">the item</a>"));
    ASSERT_TRUE(qbtest::PressLink(&view, QStringLiteral("https://example.com/item?id=1")));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QStringLiteral("https://example.com/item?id=1"));
}

TEST_F(MarkupViewTest, OtherAddressesAreRefused) {
    MarkupView view;
    Watch(view);
    for (const char* target : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "/usr/bin/xterm",
                               "smb://host/share", "example.com"}) {
        EXPECT_FALSE(view.ActivateLink(QString::fromUtf8(target))) << target;
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(messages.empty());

    // Such a link is not even drawn as one.
    view.SetMarkup(QStringLiteral("<a href=\"file:///etc/passwd\">passwords</a>"));
    EXPECT_EQ(qbtest::FindLink(view, QStringLiteral("file:///etc/passwd")), QPoint(-1, -1));
}

}  // namespace

namespace {

// The pixels of a markup drawn on white that are not white.
int InkOf(const QString& markup) {
    MarkupView view;
    view.SetMarkup(markup);
    view.resize(view.sizeHint());
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    view.render(&image);
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ink += image.pixel(x, y) != qRgb(255, 255, 255);
    return ink;
}

TEST(MarkupPictures, AHandleShowsThePictureOfTheLookupAndOneNamingNothingDrawsNothing) {
    auto& registry = platform::widgets::ImageRegistry::Instance();
    registry.Clear();
    QImage red(6, 4, QImage::Format_ARGB32);
    red.fill(qRgb(255, 0, 0));
    registry.SetHandleLookup([&](quint64 handle) { return handle == 0x1f ? red : QImage(); });
    EXPECT_EQ(InkOf(QStringLiteral("<bmp handle=0x1f>")), 6 * 4);
    EXPECT_EQ(InkOf(QStringLiteral("<bmp handle=0x20>")), 0) << "no missing-picture box";
    EXPECT_EQ(InkOf(QStringLiteral("<icon idres=999>")), 0);

    // The same pictures for the toolkit's own rich-text widgets, carried in the text.
    const QString carried =
        platform::widgets::TranslateMarkupWithPictures(QStringLiteral("<b>x</b><bmp handle=0x1f><bmp handle=0x20>"));
    EXPECT_TRUE(carried.contains(QStringLiteral("<img src=\"data:image/png;base64,"))) << carried.toStdString();
    EXPECT_EQ(carried.count(QStringLiteral("<img")), 1) << carried.toStdString();
    EXPECT_FALSE(carried.contains(QStringLiteral("qbimage:"))) << carried.toStdString();
    registry.Clear();
}

}  // namespace
