#include "platform/widgets/MarkupTranslator.h"

#include <QUrl>
#include <vector>

namespace platform::widgets {

namespace {

// The room around a table cell's content when the markup names none: enough to keep a label and
// its value apart.
constexpr int kDefaultCellPadding = 2;

struct Attribute {
    QString name;  // lower case
    QString value;
};

struct Tag {
    QString name;  // lower case
    bool closing = false;
    std::vector<Attribute> attributes;

    const QString* Find(const QString& attribute) const {
        for (const Attribute& a : attributes)
            if (a.name == attribute) return &a.value;
        return nullptr;
    }
    bool Has(const QString& attribute) const { return Find(attribute) != nullptr; }
    QString Value(const QString& attribute) const {
        const QString* value = Find(attribute);
        return value ? *value : QString();
    }
};

bool IsNameChar(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); }

// The index of the ">" that ends the tag starting at `open`, skipping ">" inside double quotes;
// when a quote is never closed, the first ">" after `open`. -1 when there is none.
qsizetype FindTagEnd(const QString& text, qsizetype open) {
    bool quoted = false;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        if (text[i] == u'"')
            quoted = !quoted;
        else if (text[i] == u'>' && !quoted)
            return i;
    }
    return text.indexOf(u'>', open + 1);
}

// Reads the inside of "<...>". False when it is no tag (no name right after "<" or "</").
bool ParseTag(QStringView inside, Tag& tag) {
    qsizetype i = 0;
    const qsizetype n = inside.size();
    if (i < n && inside[i] == u'/') {
        tag.closing = true;
        ++i;
    }
    const qsizetype nameStart = i;
    while (i < n && IsNameChar(inside[i])) ++i;
    if (i == nameStart) return false;
    tag.name = inside.mid(nameStart, i - nameStart).toString().toLower();
    while (i < n) {
        while (i < n && (inside[i].isSpace() || inside[i] == u'/')) ++i;
        const qsizetype attrStart = i;
        while (i < n && !inside[i].isSpace() && inside[i] != u'=' && inside[i] != u'/') ++i;
        if (i == attrStart) {
            ++i;  // a stray character: skip it
            continue;
        }
        Attribute attribute{inside.mid(attrStart, i - attrStart).toString().toLower(), {}};
        qsizetype j = i;
        while (j < n && inside[j].isSpace()) ++j;
        if (j < n && inside[j] == u'=') {
            ++j;
            while (j < n && inside[j].isSpace()) ++j;
            if (j < n && inside[j] == u'"') {
                const qsizetype close = inside.indexOf(u'"', j + 1);
                const qsizetype end = close < 0 ? n : close;
                attribute.value = inside.mid(j + 1, end - j - 1).toString();
                i = close < 0 ? n : close + 1;
            } else {
                const qsizetype valueStart = j;
                while (j < n && !inside[j].isSpace()) ++j;
                attribute.value = inside.mid(valueStart, j - valueStart).toString();
                i = j;
            }
        }
        tag.attributes.push_back(std::move(attribute));
    }
    return true;
}

// The digits of a number attribute ("16", "2"); empty when it holds anything else.
QString Number(const QString& value) {
    const QString trimmed = value.trimmed();
    bool ok = false;
    const int number = trimmed.toInt(&ok);
    return ok && number >= 0 ? QString::number(number) : QString();
}

// A colour name or "#" and hexadecimal digits; empty when it holds anything else.
QString Colour(const QString& value) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) return {};
    for (qsizetype i = 0; i < trimmed.size(); ++i)
        if (!IsNameChar(trimmed[i]) && !(i == 0 && trimmed[i] == u'#')) return {};
    return trimmed;
}

QString Attr(const char* name, const QString& value) {
    return value.isEmpty() ? QString() : QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), value.toHtmlEscaped());
}

// The translated text under construction, with the elements still open.
//
// Lines follow the markup's own model: a `br` ends the line it is on; a block (a rule, a table, a
// heading, a centred or right-aligned part, a cell) stands on lines of its own. Qt's rich text
// differs at a block's edges, so breaks are held back until the next text decides what they do:
// - a `br` that ends the line of a block just closed adds nothing ("<hr><br>text": the rule,
//   then the text);
// - before a block, or where a cell or the text ends, the last held `br` would end an empty line
//   that Qt shows; it is dropped ("text<br><br><table>": one empty line above the table);
// - empty lines right after a block start with a no-break space, since Qt shows no empty first
//   line after a table.
class Writer {
public:
    // Text or a picture: it goes on the current line, after the breaks held back.
    void Content(const QString& html) {
        if (m_heldBreaks > 0) {
            if (m_atBlockEnd) m_out += QStringLiteral("&nbsp;");
            for (int i = 0; i < m_heldBreaks; ++i) m_out += QStringLiteral("<br>");
            m_heldBreaks = 0;
        }
        m_atBlockEnd = false;
        m_out += html;
    }
    // Blanks between words: they change no line.
    void Blank(QChar c) { m_out += c; }
    // Markup that draws nothing by itself (the start or end of a format or a link).
    void Inline(const QString& html) { m_out += html; }

    void Break() {
        if (m_atBlockEnd && m_heldBreaks == 0 && !m_breakAbsorbed) {
            m_breakAbsorbed = true;  // it ends the block's own line
            return;
        }
        ++m_heldBreaks;
    }

    // A block starts or ends here: the line under way ends with it.
    void BlockEdge() {
        if (m_heldBreaks > 0) {
            if (m_atBlockEnd) m_out += QStringLiteral("&nbsp;");  // the first empty line
            for (int i = 1; i < m_heldBreaks; ++i) m_out += QStringLiteral("<br>");
        }
        m_heldBreaks = 0;
        m_atBlockEnd = false;
        m_breakAbsorbed = false;
    }
    // A block was closed (or a rule drawn): the next `br` ends its line.
    void AfterBlock() {
        m_atBlockEnd = true;
        m_breakAbsorbed = false;
    }

    void Open(const QString& name, const QString& openHtml, const QString& closeHtml) {
        if (IsBlock(name)) BlockEdge();
        m_out += openHtml;
        m_open.push_back({name, closeHtml});
    }

    // Closes the innermost open `name` and everything inside it. A formatting element is looked
    // for only inside the innermost table cell; a table part only inside the innermost table.
    // Nothing happens when no such element is open.
    void Close(const QString& name) {
        for (auto i = m_open.size(); i-- > 0;) {
            if (m_open[i].name == name) {
                CloseDownTo(i);
                return;
            }
            if (IsBoundaryFor(name, m_open[i].name)) return;
        }
    }

    // Every element still open closed, and the text ended.
    void Finish() {
        CloseDownTo(0);
        BlockEdge();
    }

    const QString& Result() const { return m_out; }

    bool IsOpen(const QString& name) const {
        for (auto i = m_open.size(); i-- > 0;) {
            if (m_open[i].name == name) return true;
            if (IsBoundaryFor(name, m_open[i].name)) return false;
        }
        return false;
    }

private:
    struct Element {
        QString name;
        QString closeHtml;
    };

    static bool IsBoundaryFor(const QString& name, const QString& open) {
        if (name == u"table") return false;
        if (name == u"tr") return open == u"table";
        if (name == u"td") return open == u"table" || open == u"tr";
        return open == u"table" || open == u"tr" || open == u"td";
    }

    // Elements that Qt lays out as blocks of their own.
    static bool IsBlock(const QString& name) {
        return name == u"table" || name == u"tr" || name == u"td" || name == u"center" || name == u"right" ||
               name == u"h3";
    }

    // Held breaks stay held across the end of a format or link ("<b>x<br></b>y" is "<b>x</b><br>y").
    void CloseDownTo(size_t index) {
        while (m_open.size() > index) {
            const bool block = IsBlock(m_open.back().name);
            if (block) BlockEdge();
            m_out += m_open.back().closeHtml;
            m_open.pop_back();
            if (block) AfterBlock();
        }
    }

    QString m_out;
    std::vector<Element> m_open;
    int m_heldBreaks = 0;          // `br`s not written yet
    bool m_atBlockEnd = false;     // nothing but held breaks since a block ended
    bool m_breakAbsorbed = false;  // the `br` that ended that block's line came
};

// The table's own cell padding, else the default one.
QString CellPadding(const Tag& tag) {
    const QString padding = Number(tag.Value(QStringLiteral("cellpadding")));
    return padding.isEmpty() ? QString::number(kDefaultCellPadding) : padding;
}

QString ImageSource(const Tag& tag) {
    QString key;
    if (tag.name == u"ilst") {
        const QString index = Number(tag.Value(QStringLiteral("index")));
        if (index.isEmpty()) return {};
        key = QStringLiteral("ilst/") + index;
    } else if (tag.Has(QStringLiteral("handle"))) {
        bool ok = false;
        const qulonglong handle = tag.Value(QStringLiteral("handle")).trimmed().toULongLong(&ok, 0);
        // Handle 0 is no picture (an auction whose thumbnail has not come yet): nothing is drawn,
        // not the toolkit's missing-picture box.
        if (!ok || handle == 0) return {};
        key = QStringLiteral("handle/") + QString::number(handle, 16);
    } else {
        const QString id = Number(tag.Value(QStringLiteral("idres")));
        if (id.isEmpty()) return {};
        key = QStringLiteral("idres/") + id;
    }
    QString source = QLatin1String(kImageScheme) + u':' + key;
    const QString mask = Colour(tag.Value(QStringLiteral("mask")));
    if (tag.name == u"bmp" && mask.startsWith(u'#')) source += QStringLiteral("?mask=") + mask.mid(1);
    return source;
}

void WriteTag(Writer& w, const Tag& tag) {
    const QString& name = tag.name;
    if (tag.closing) {
        w.Close(name);
        return;
    }
    if (name == u"b" || name == u"i" || name == u"h3") {
        w.Open(name, u'<' + name + u'>', QStringLiteral("</") + name + u'>');
    } else if (name == u"br") {
        w.Break();
    } else if (name == u"hr") {
        w.BlockEdge();
        w.Inline(QStringLiteral("<hr>"));
        w.AfterBlock();
    } else if (name == u"font") {
        w.Open(name,
               QStringLiteral("<font") + Attr("color", Colour(tag.Value(QStringLiteral("color")))) +
                   Attr("size", Number(tag.Value(QStringLiteral("size")))) + u'>',
               QStringLiteral("</font>"));
    } else if (name == u"table") {
        w.Open(name,
               QStringLiteral("<table") + Attr("border", Number(tag.Value(QStringLiteral("border")))) +
                   Attr("cellpadding", CellPadding(tag)) + QStringLiteral(" cellspacing=\"0\">"),
               QStringLiteral("</table>"));
    } else if (name == u"tr") {
        w.Close(QStringLiteral("tr"));
        w.Open(name, QStringLiteral("<tr>"), QStringLiteral("</tr>"));
    } else if (name == u"td") {
        w.Close(QStringLiteral("td"));
        w.Open(name,
               QStringLiteral("<td valign=\"middle\"") + Attr("colspan", Number(tag.Value(QStringLiteral("colspan")))) +
                   Attr("rowspan", Number(tag.Value(QStringLiteral("rowspan")))) +
                   Attr("width", Number(tag.Value(QStringLiteral("width")))) +
                   Attr("height", Number(tag.Value(QStringLiteral("height")))) +
                   Attr("bgcolor", Colour(tag.Value(QStringLiteral("bgcolor")))) + u'>',
               QStringLiteral("</td>"));
    } else if (name == u"center" || name == u"right") {
        w.Open(name, QStringLiteral("<div align=\"%1\">").arg(name), QStringLiteral("</div>"));
    } else if (name == u"a") {
        w.Close(QStringLiteral("a"));
        QString target;
        if (tag.Has(QStringLiteral("msg")))
            target = QLatin1String(kMessageLinkScheme) + u':' + tag.Value(QStringLiteral("msg"));
        else if (IsOpenableAddress(tag.Value(QStringLiteral("href")).trimmed()))
            target = tag.Value(QStringLiteral("href")).trimmed();
        if (target.isEmpty())
            w.Open(name, {}, {});
        else
            w.Open(name, QStringLiteral("<a href=\"%1\">").arg(target.toHtmlEscaped()), QStringLiteral("</a>"));
    } else if (name == u"icon" || name == u"bmp" || name == u"ilst") {
        const QString source = ImageSource(tag);
        if (source.isEmpty()) return;
        w.Content(QStringLiteral("<img src=\"%1\"").arg(source.toHtmlEscaped()) +
                  Attr("width", Number(tag.Value(QStringLiteral("width")))) +
                  Attr("height", Number(tag.Value(QStringLiteral("height")))) + u'>');
    }
    // vcenter (cells are centred anyway) and unknown tags: dropped, their text kept.
}

// The entity at `amp` ("&name;" or "&#digits;") as the rich text writes it; empty when the text
// there is no entity the markup knows.
QString Entity(const QString& text, qsizetype amp, qsizetype& length) {
    const qsizetype semicolon = text.indexOf(u';', amp + 1);
    if (semicolon < 0 || semicolon - amp > 10) return {};
    const QString name = text.mid(amp + 1, semicolon - amp - 1);
    length = semicolon - amp + 1;
    if (name == u"bull") return QStringLiteral("&#8226;");
    if (name == u"amp" || name == u"lt" || name == u"gt" || name == u"quot" || name == u"nbsp")
        return u'&' + name + u';';
    if (name.size() > 1 && name[0] == u'#') {
        bool ok = false;
        const uint code =
            name[1] == u'x' || name[1] == u'X' ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
        if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
            return QStringLiteral("&#%1;").arg(code);
    }
    return {};
}

}  // namespace

bool IsOpenableAddress(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

QString TranslateMarkup(const QString& markup) {
    Writer w;
    for (qsizetype i = 0; i < markup.size();) {
        const QChar c = markup[i];
        if (c == u'<') {
            const qsizetype end = FindTagEnd(markup, i);
            Tag tag;
            if (end > i && ParseTag(QStringView(markup).mid(i + 1, end - i - 1), tag)) {
                WriteTag(w, tag);
                i = end + 1;
                continue;
            }
            w.Content(QStringLiteral("&lt;"));
        } else if (c == u'&') {
            qsizetype length = 0;
            const QString entity = Entity(markup, i, length);
            if (!entity.isEmpty()) {
                w.Content(entity);
                i += length;
                continue;
            }
            w.Content(QStringLiteral("&amp;"));
        } else if (c == u'>') {
            w.Content(QStringLiteral("&gt;"));
        } else if (c.isSpace()) {
            w.Blank(c);
        } else {
            w.Content(c);
        }
        ++i;
    }
    w.Finish();
    return w.Result();
}

}  // namespace platform::widgets
