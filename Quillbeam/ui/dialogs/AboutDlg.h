// CAboutDlg: "About Quillbeam": the program's picture, its version, the maker's links and the
// legal notice.
#pragma once

#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // The version line ("Quillbeam version 1.0.6 (3)"; empty when the version is unknown).
    QLabel* VersionLabel() const { return m_version; }
    // The four links: icons by (1039), support (1040), website (1041), maker beside the years (1042).
    QLabel* IconsLink() const { return m_iconsLink; }
    QLabel* SupportLink() const { return m_supportLink; }
    QLabel* WebsiteLink() const { return m_websiteLink; }
    QLabel* MakerLink() const { return m_makerLink; }

private:
    QLabel* m_version;
    QLabel* m_iconsLink;
    QLabel* m_supportLink;
    QLabel* m_websiteLink;
    QLabel* m_makerLink;
};
