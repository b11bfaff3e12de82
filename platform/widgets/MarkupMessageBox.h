// The message box of the notification markup (where the tooltip and message-box kit's box stood):
// a modal box with an icon, the markup text (MarkupView: links act on press, only http and https
// addresses open) and its buttons.
//
// Tests answer boxes without showing them through SetMarkupMessageBoxAnswerer.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

namespace platform::widgets {

class MarkupView;

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Hand, Exclamation, Question, Information };
// The answers carry the kit's numbers (IDOK 1, IDYES 6, IDNO 7).
enum MessageAnswer : int { AnswerOk = 1, AnswerCancel = 2, AnswerYes = 6, AnswerNo = 7 };

class MarkupMessageBox : public QDialog {
    Q_OBJECT
public:
    MarkupMessageBox(QWidget* owner, const QString& markup, const QString& caption, MessageButtons buttons,
                     MessageIcon icon, bool topmost = false);
    const QString& Markup() const { return m_markup; }
    MarkupView* View() const { return m_view; }

private:
    QString m_markup;
    MarkupView* m_view = nullptr;
};

// Shows the box modally; the answer pressed (the close box and Escape give No for Yes/No, else Ok).
int ShowMarkupMessageBox(QWidget* owner, const QString& markup, const QString& caption, MessageButtons buttons,
                         MessageIcon icon, bool topmost = false);

// Tests: every box is first offered to the answerer; an answer given ends it without showing it.
using MarkupMessageBoxAnswerer = std::function<std::optional<int>(const QString& markup, const QString& caption)>;
void SetMarkupMessageBoxAnswerer(MarkupMessageBoxAnswerer answerer);

}  // namespace platform::widgets
