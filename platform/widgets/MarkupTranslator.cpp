#include "platform/widgets/MarkupTranslator.h"

#include <QUrl>
#include <vector>

namespace platform::widgets {

namespace {

constexpr const char* kRule =
    "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" border=\"0\" bgcolor=\"#A0A0A0\"><tr>"
    "<td height=\"1\" style=\"font-size:1px\">&nbsp;</td></tr></table>";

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
class Writer {
public:
    QString& Out() { return m_out; }

    void Open(const QString& name, const QString& openHtml, const QString& closeHtml) {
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

    bool IsOpen(const QString& name) const {
        for (auto i = m_open.size(); i-- > 0;) {
            if (m_open[i].name == name) return true;
            if (IsBoundaryFor(name, m_open[i].name)) return false;
        }
        return false;
    }

    void CloseAll() { CloseDownTo(0); }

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

    void CloseDownTo(size_t index) {
        while (m_open.size() > index) {
            m_out += m_open.back().closeHtml;
            m_open.pop_back();
        }
    }

    QString m_out;
    std::vector<Element> m_open;
};

QString ImageSource(const Tag& tag) {
    QString key;
    if (tag.name == u"ilst") {
        const QString index = Number(tag.Value(QStringLiteral("index")));
        if (index.isEmpty()) return {};
        key = QStringLiteral("ilst/") + index;
    } else if (tag.Has(QStringLiteral("handle"))) {
        bool ok = false;
        const qulonglong handle = tag.Value(QStringLiteral("handle")).trimmed().toULongLong(&ok, 0);
        if (!ok) return {};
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
        w.Out() += QStringLiteral("<br>");
    } else if (name == u"hr") {
        // A rule drawn as a one-line table: Qt's own <hr> loses its width in a table cell beside
        // right-aligned text.
        w.Out() += QLatin1String(kRule);
    } else if (name == u"font") {
        w.Open(name,
               QStringLiteral("<font") + Attr("color", Colour(tag.Value(QStringLiteral("color")))) +
                   Attr("size", Number(tag.Value(QStringLiteral("size")))) + u'>',
               QStringLiteral("</font>"));
    } else if (name == u"table") {
        w.Open(name,
               QStringLiteral("<table") + Attr("border", Number(tag.Value(QStringLiteral("border")))) +
                   Attr("cellpadding", Number(tag.Value(QStringLiteral("cellpadding")))) +
                   QStringLiteral(" cellspacing=\"0\">"),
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
        w.Out() += QStringLiteral("<img src=\"%1\"").arg(source.toHtmlEscaped()) +
                   Attr("width", Number(tag.Value(QStringLiteral("width")))) +
                   Attr("height", Number(tag.Value(QStringLiteral("height")))) + u'>';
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
            w.Out() += QStringLiteral("&lt;");
        } else if (c == u'&') {
            qsizetype length = 0;
            const QString entity = Entity(markup, i, length);
            if (!entity.isEmpty()) {
                w.Out() += entity;
                i += length;
                continue;
            }
            w.Out() += QStringLiteral("&amp;");
        } else if (c == u'>') {
            w.Out() += QStringLiteral("&gt;");
        } else {
            w.Out() += c;
        }
        ++i;
    }
    w.CloseAll();
    return w.Out();
}

}  // namespace platform::widgets
