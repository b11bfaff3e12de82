/*
 * Combines a path field with buttons to choose and to play a file. The text of the line edit is
 * the only state: Path, SetPath, Browse and Play all work on it, so a typed path counts at once,
 * without any check.
 */
#include "Quillbeam/ui/settings/SoundFileEdit.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include "platform/widgets/SoundPlayer.h"

CSoundFileEdit::CSoundFileEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    // No margins of its own, so the field lines up with its neighbours in the page's grid.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("path"));
    m_browse = new QToolButton(this);
    m_browse->setObjectName(QStringLiteral("browse"));
    m_browse->setText(QStringLiteral("..."));
    m_browse->setToolTip(QStringLiteral("Browse"));
    m_play = new QToolButton(this);
    m_play->setObjectName(QStringLiteral("play"));
    m_play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    m_play->setToolTip(QStringLiteral("Play Sound File"));
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_browse);
    layout->addWidget(m_play);
    connect(m_browse, &QToolButton::clicked, this, &CSoundFileEdit::Browse);
    connect(m_play, &QToolButton::clicked, this, &CSoundFileEdit::Play);
}

QString CSoundFileEdit::Path() const { return m_edit->text(); }

void CSoundFileEdit::SetPath(const QString& path) { m_edit->setText(path); }

void CSoundFileEdit::Browse() {
    // The dialog starts in the folder of the current path: "/sounds/win.wav" opens "/sounds".
    const QString chosen =
        QFileDialog::getOpenFileName(this, QStringLiteral("Choose a Sound File"), QFileInfo(Path()).absolutePath(),
                                     QStringLiteral("Sound files (*.wav)"));
    // Cancelling returns an empty string, and the old path then stays.
    if (!chosen.isEmpty()) m_edit->setText(chosen);
}

void CSoundFileEdit::Play() {
    if (!Path().isEmpty()) platform::widgets::InstalledSoundPlayer().PlayFileAsync(Path());
}
