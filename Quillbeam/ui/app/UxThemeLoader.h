// The visual-style binding: the grid draws its themed cells through this object.
//
// Qt draws every widget through the application's style, so the binding is thin: a theme is the
// style of the window (or of the application), a part is a QStyle::PrimitiveElement and a state a
// set of QStyle::State flags, drawn with a button's style option (the grid's themed parts are push
// buttons and check boxes). Each member falls back to a fixed answer when there is no style to
// draw with (no application object yet, or no theme handle): IsAppThemed false, OpenThemeData
// null, DrawThemeBackground and CloseThemeData kThemeFail. The grid then draws plain controls, as
// it does when no object exists. The object has no state of its own
// after construction, so any thread may ask IsAppThemed; drawing is for the GUI thread.
//
// One object exists for the process (Instance()), built among the process-wide objects before
// start-up and gone at exit.
#pragma once

#include <cstdint>

class QPainter;
class QRect;
class QStyle;
class QWidget;
class QString;

class CUxThemeLoader {
public:
    using HTHEME = const QStyle*;
    static constexpr int32_t kThemeOk = 0;
    static constexpr int32_t kThemeFail = int32_t(0x80004005u);

    CUxThemeLoader();
    ~CUxThemeLoader();
    CUxThemeLoader(const CUxThemeLoader&) = delete;
    CUxThemeLoader& operator=(const CUxThemeLoader&) = delete;

    // The process's object, or null outside its life.
    static CUxThemeLoader* Instance();

    bool IsAppThemed() const;
    // The style that draws `window` (the application's when `window` is null); the class list
    // names what is to be drawn and does not change the style.
    HTHEME OpenThemeData(const QWidget* window, const QString& classList) const;
    // Draws the primitive `part` with the state flags `state` into `rect` on `painter`, clipped
    // to `clip` when given.
    int32_t DrawThemeBackground(HTHEME theme, QPainter* painter, int part, int state, const QRect& rect,
                                const QRect* clip) const;
    int32_t CloseThemeData(HTHEME theme) const;
};
