/*
 * Converts between the engine's one-byte text and QString, and sends file paths through QFile's
 * own encoding instead. Titles have their doubled percent signs undone first and then take the
 * common byte-by-byte route. No state is kept between calls.
 */
#include "Quillbeam/ui/text/EngineText.h"

#include <QFile>

#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/engine/text/Windows1252.h"

namespace qb::text {

QString ToQString(std::string_view engineText) {
    // The string starts uninitialized, so the loop must fill every place; one byte gives exactly
    // one QChar.
    QString out(static_cast<qsizetype>(engineText.size()), Qt::Uninitialized);
    QChar* to = out.data();
    // Every character of the code page lies in the Basic Multilingual Plane (U+20AC at most).
    for (const char byte : engineText)
        *to++ = QChar(static_cast<char16_t>(Windows1252ToCodePoint(static_cast<unsigned char>(byte))));
    return out;
}

QString TitleToQString(std::string_view storedTitle) { return ToQString(UndoPercentDoubling(storedTitle)); }

std::string FromQString(const QString& text, bool* lossless) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    bool kept = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        char32_t codePoint = c.unicode();
        // A valid pair is joined and its second half skipped, so U+1F600 (D83D DE00) gives one
        // replacement and not two. A lone half keeps its own value, which the code page lacks, and
        // is replaced too.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(c, text[i + 1]);
            ++i;
        }
        const int byte = CodePointToWindows1252(codePoint);
        if (byte < 0) {
            out += kWindows1252Replacement;
            kept = false;
        } else {
            out += static_cast<char>(byte);
        }
    }
    if (lossless) *lossless = kept;
    return out;
}

std::string PathFromQString(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString PathToQString(std::string_view storedPath) {
    return QFile::decodeName(QByteArray(storedPath.data(), static_cast<qsizetype>(storedPath.size())));
}

}  // namespace qb::text
