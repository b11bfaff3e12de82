// The main window until the main dialog takes its place: the program's name, what it is
// connected to, and the notes of start-up. Only the start-up code uses it.
#pragma once

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace app {

class StartWindow : public QWidget {
public:
    explicit StartWindow(const QString& connection) {
        setWindowTitle(QStringLiteral("Quillbeam"));
        auto* layout = new QVBoxLayout(this);
        auto* name = new QLabel(QStringLiteral("Quillbeam"), this);
        QFont big = name->font();
        big.setPointSize(big.pointSize() * 2);
        big.setBold(true);
        name->setFont(big);
        layout->addWidget(name);
        m_connection = new QLabel(connection, this);
        m_connection->setObjectName(QStringLiteral("connection"));
        m_connection->setWordWrap(true);
        layout->addWidget(m_connection);
        m_notes = new QLabel(this);
        m_notes->setObjectName(QStringLiteral("notes"));
        m_notes->setWordWrap(true);
        layout->addWidget(m_notes);
        layout->addStretch(1);
        resize(520, 200);
    }

    void AddNote(const QString& note) {
        m_notes->setText(m_notes->text().isEmpty() ? note : m_notes->text() + QLatin1Char('\n') + note);
    }
    QString Notes() const { return m_notes->text(); }

    // Restored when minimised, shown when hidden, raised in every case.
    void ComeForward() {
        if (isMinimized()) {
            showNormal();
        } else if (!isVisible()) {
            show();
        }
        raise();
        activateWindow();
    }

private:
    QLabel* m_connection = nullptr;
    QLabel* m_notes = nullptr;
};

}  // namespace app
