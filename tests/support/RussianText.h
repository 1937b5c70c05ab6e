#pragma once
// Checks that a message the operator reads is Russian: no Latin word of
// three letters or more once the file names it quotes are taken out.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace t5170::testing {

// The Latin words of three letters or more left in `text` after every
// `quoted` text (paths, file names) is removed.
inline QStringList latinWords(QString text, const QStringList& quoted = {}) {
    for (const QString& q : quoted)
        text.remove(q);
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
    QStringList words;
    for (auto it = word.globalMatch(text); it.hasNext();)
        words << it.next().captured();
    return words;
}

// Whether `text` has any Latin letter at all (a Cyrillic text typed with a
// look-alike Latin "о" or "с" has).
inline bool hasLatinLetter(const QString& text) {
    static const QRegularExpression letter(QStringLiteral("[A-Za-z]"));
    return text.contains(letter);
}

} // namespace t5170::testing
