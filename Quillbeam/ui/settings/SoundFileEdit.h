// CSoundFileEdit: a path edit with two buttons: one chooses a wave file with Qt's standard file
// dialog, the other plays the file named in the edit with the program's sound player.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

class CSoundFileEdit : public QWidget {
    Q_OBJECT
public:
    explicit CSoundFileEdit(QWidget* parent = nullptr);

    QString Path() const;
    void SetPath(const QString& path);

    QLineEdit* Edit() const { return m_edit; }
    QToolButton* BrowseButton() const { return m_browse; }
    QToolButton* PlayButton() const { return m_play; }

    // The browse button's file dialog; the chosen path goes into the edit.
    void Browse();
    void Play();

private:
    QLineEdit* m_edit;
    QToolButton* m_browse;
    QToolButton* m_play;
};
