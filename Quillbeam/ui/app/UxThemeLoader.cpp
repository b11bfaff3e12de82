/*
 * Draws themed controls with the Qt style in use, behind open, draw and close calls. The handle is
 * the style's own pointer, borrowed from Qt, so closing it frees nothing and only reports whether
 * it was null.
 */
#include "Quillbeam/ui/app/UxThemeLoader.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <atomic>

namespace {

std::atomic<CUxThemeLoader*> g_instance{nullptr};

}  // namespace

CUxThemeLoader::CUxThemeLoader() { g_instance.store(this); }

CUxThemeLoader::~CUxThemeLoader() {
    CUxThemeLoader* self = this;
    // Clears the pointer only if it still names this object; a second one built later stays
    // registered when the first goes.
    g_instance.compare_exchange_strong(self, nullptr);
}

CUxThemeLoader* CUxThemeLoader::Instance() { return g_instance.load(); }

bool CUxThemeLoader::IsAppThemed() const {
    // The cast also gives null for an application object that is not a QApplication.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr && QApplication::style() != nullptr;
}

CUxThemeLoader::HTHEME CUxThemeLoader::OpenThemeData(const QWidget* window, const QString& classList) const {
    (void)classList;
    if (!IsAppThemed()) return nullptr;
    return window ? window->style() : QApplication::style();
}

int32_t CUxThemeLoader::DrawThemeBackground(HTHEME theme, QPainter* painter, int part, int state, const QRect& rect,
                                            const QRect* clip) const {
    if (!theme || !painter || !painter->isActive()) return kThemeFail;
    QStyleOptionButton option;  // the grid's themed parts are buttons and check boxes
    option.rect = rect;
    option.state = QStyle::State(state);
    // Save and restore keep the narrowed clip from reaching the caller's later drawing.
    painter->save();
    if (clip) painter->setClipRect(*clip, Qt::IntersectClip);
    theme->drawPrimitive(QStyle::PrimitiveElement(part), &option, painter);
    painter->restore();
    return kThemeOk;
}

int32_t CUxThemeLoader::CloseThemeData(HTHEME theme) const { return theme ? kThemeOk : kThemeFail; }
