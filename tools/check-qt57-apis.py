#!/usr/bin/env python3
"""Fails when the program's sources use a Qt API newer than 5.7 outside a version guard.

The 5.7 build (tools/qt57.sh) compiles against the installed, newer Qt, so it cannot see such a
use by itself. The list below holds the newer APIs the sources could reach for, each with the
version that brought it. A use counts as guarded inside the branch of an
"#if QT_VERSION >= QT_VERSION_CHECK(a, b, c)" (at that version or later) that holds it, or in the
"#else" branch of an "#if QT_VERSION < QT_VERSION_CHECK(...)".

Usage: check-qt57-apis.py [FILE...]   (default: every .cpp and .h below src/)
"""

import os
import re
import sys

# (pattern, version that brought it, what it is)
NEWER_APIS = [
    (r"\bHiddenFromHelp\b", (5, 8), "QCommandLineOption::HiddenFromHelp"),
    (r"\bShortOptionStyle\b", (5, 8), "QCommandLineOption::ShortOptionStyle"),
    (r"\bsetFlags\s*\(\s*QCommandLineOption::", (5, 8), "QCommandLineOption::setFlags"),
    (r"\bQDeadlineTimer\b", (5, 8), "QDeadlineTimer"),
    (r"\b(to|from|current)SecsSinceEpoch\b", (5, 8), "QDateTime seconds since the epoch"),
    (r"\bQ_FALLTHROUGH\b", (5, 8), "Q_FALLTHROUGH"),
    (r"\bQ_NAMESPACE\b|\bQ_ENUM_NS\b|\bQ_FLAG_NS\b", (5, 8), "Q_NAMESPACE, Q_ENUM_NS"),
    (r"\bQOperatingSystemVersion\b", (5, 9), "QOperatingSystemVersion"),
    (r"\bsetWindowFlag\s*\(", (5, 9), "QWidget::setWindowFlag"),
    (r"\bQStringView\b", (5, 10), "QStringView"),
    (r"\bQRandomGenerator(64)?\b", (5, 10), "QRandomGenerator"),
    (r"\bqEnvironmentVariable\s*\(", (5, 10), "qEnvironmentVariable"),
    (r"\bQThread::create\b", (5, 10), "QThread::create"),
    (r"\bQSemaphoreReleaser\b", (5, 10), "QSemaphoreReleaser"),
    (r"\bbirthTime\s*\(", (5, 10), "QFileInfo::birthTime"),
    (r"\bsetFileTime\s*\(|\bfileTime\s*\(", (5, 10), "QFileDevice/QFileInfo::fileTime"),
    (r"\bkeyValue(Begin|End)\s*\(", (5, 10), "keyValueBegin, keyValueEnd"),
    (r"\bqsizetype\b", (5, 10), "qsizetype"),
    (r"\.chopped\s*\(|->chopped\s*\(", (5, 10), "QString/QByteArray::chopped"),
    (r"\bhorizontalAdvance\s*\(", (5, 11), "QFontMetrics::horizontalAdvance"),
    (r"\bNewOnly\b|\bExistingOnly\b", (5, 11), "QIODevice::NewOnly, ExistingOnly"),
    (r"\bmachineUniqueId\b|\bbootUniqueId\b", (5, 11), "QSysInfo unique IDs"),
    (r"\bQScopeGuard\b|\bqScopeGuard\b", (5, 12), "QScopeGuard"),
    (r"\bcallOnTimeout\b", (5, 12), "QTimer::callOnTimeout"),
    (r"\bQCbor\w*", (5, 12), "QCbor classes"),
    (r"\bswapItemsAt\b", (5, 13), "QList::swapItemsAt"),
    (r"\bQ_DISABLE_COPY_MOVE\b", (5, 13), "Q_DISABLE_COPY_MOVE"),
    (r"\bQt::(SkipEmptyParts|KeepEmptyParts)\b", (5, 14), "Qt::SplitBehavior"),
    (r"\bQt::(endl|flush)\b", (5, 14), "Qt::endl, Qt::flush"),
    (r"\bQRecursiveMutex\b", (5, 14), "QRecursiveMutex"),
    (r"\bisSymbolicLink\s*\(", (5, 14), "QFileInfo::isSymbolicLink"),
    (r"\btext(Activated|Highlighted)\b", (5, 14), "QComboBox::textActivated"),
    (r"(^|[^\w>.:])screen\s*\(\s*\)", (5, 14), "QWidget::screen"),
    (r"\bqExchange\b", (5, 14), "qExchange"),
    (r"\bisJunction\s*\(", (5, 15), "QFileInfo::isJunction"),
    (r"\bmoveToTrash\b", (5, 15), "QFile::moveToTrash"),
    (r"\bsplitCommand\b|\bstartCommand\b", (5, 15), "QProcess::splitCommand, startCommand"),
    (r"\bidClicked\b|\bidToggled\b|\bidPressed\b|\bidReleased\b", (5, 15), "QButtonGroup id"),
    (r"\bsetEntityExpansionLimit\b|\bentityExpansionLimit\b", (5, 15),
     "QXmlStreamReader::entityExpansionLimit"),
    (r"\bQt::ReturnByValue\b", (5, 15), "Qt::ReturnByValue"),
]

VERSION_CHECK = re.compile(
    r"QT_VERSION\s*(>=|<)\s*QT_VERSION_CHECK\s*\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\)")


def guard_of(condition):
    """What an #if condition guards: (version, in which branch: True for #if, False for #else)."""
    match = VERSION_CHECK.search(condition)
    if not match:
        return None
    version = (int(match.group(2)), int(match.group(3)))
    return version, match.group(1) == ">="


def strip_comments_and_strings(line, in_block):
    """The code of one line without comments and string contents; whether a block comment goes on."""
    out = []
    i = 0
    while i < len(line):
        if in_block:
            end = line.find("*/", i)
            if end < 0:
                return "".join(out), True
            i = end + 2
            in_block = False
        elif line.startswith("/*", i):
            in_block = True
            i += 2
        elif line.startswith("//", i):
            break
        elif line[i] == '"':
            j = i + 1
            while j < len(line) and line[j] != '"':
                j += 2 if line[j] == "\\" else 1
            out.append('""')
            i = j + 1
        else:
            out.append(line[i])
            i += 1
    return "".join(out), in_block


def check_file(path):
    problems = []
    # One entry per open #if: [guard or None, whether the current branch is the #if branch]
    stack = []
    in_block = False
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, raw in enumerate(source, 1):
            code, in_block = strip_comments_and_strings(raw.rstrip("\n"), in_block)
            directive = re.match(r"\s*#\s*(\w+)(.*)", code)
            if directive:
                word, rest = directive.group(1), directive.group(2)
                if word in ("if", "ifdef", "ifndef"):
                    stack.append([guard_of(rest) if word == "if" else None, True])
                elif word in ("else", "elif") and stack:
                    stack[-1][1] = False
                    if word == "elif":
                        stack[-1][0] = None
                elif word == "endif" and stack:
                    stack.pop()
                continue
            guarded = (0, 0)
            for guard, in_if_branch in stack:
                if guard and guard[1] == in_if_branch:
                    guarded = max(guarded, guard[0])
            for pattern, since, name in NEWER_APIS:
                if since > guarded and re.search(pattern, code):
                    problems.append("%s:%d: %s is Qt %d.%d, outside a version guard: %s"
                                    % (path, number, name, since[0], since[1], raw.strip()))
    return problems


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = argv[1:]
    if not files:
        for folder, _, names in os.walk(os.path.join(root, "src")):
            files += [os.path.join(folder, n) for n in sorted(names) if n.endswith((".cpp", ".h"))]
    problems = []
    for path in sorted(files):
        problems += check_file(path)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
