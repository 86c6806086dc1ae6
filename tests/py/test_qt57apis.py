"""tools/check-qt57-apis.py: a Qt API newer than 5.7 passes only inside a guard for its version."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                     "check-qt57-apis.py")

NEW_CALL = "    option.setFlags(QCommandLineOption::HiddenFromHelp);\n"
OLD_CALL = "    option.setHidden(true);\n"


class CheckQt57Apis(unittest.TestCase):
    def check(self, source):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "a.cpp")
            with open(path, "w") as f:
                f.write(source)
            result = subprocess.run([sys.executable, CHECK, path], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, universal_newlines=True)
            return result.returncode, result.stderr.replace(path, "a.cpp")

    def test_cases(self):
        guard58 = "#if QT_VERSION >= QT_VERSION_CHECK(5, 8, 0) && !defined(WZ_QT57_PATHS)\n"
        cases = [
            ("unguarded", "void f()\n{\n" + NEW_CALL + "}\n", 1),
            ("guarded, new branch", guard58 + NEW_CALL + "#else\n" + OLD_CALL + "#endif\n", 0),
            ("new API in the 5.7 branch", guard58 + OLD_CALL + "#else\n" + NEW_CALL + "#endif\n",
             1),
            ("guard for an older version",
             "#if QT_VERSION >= QT_VERSION_CHECK(5, 7, 0)\n" + NEW_CALL + "#endif\n", 1),
            ("less-than guard, its else branch",
             "#if QT_VERSION < QT_VERSION_CHECK(5, 8, 0)\n" + OLD_CALL + "#else\n" + NEW_CALL +
             "#endif\n", 0),
            ("inside another #if", guard58 + "#ifdef Q_OS_WIN\n" + NEW_CALL + "#endif\n#endif\n",
             0),
            ("after the guard closed", guard58 + "#endif\n" + NEW_CALL, 1),
            ("in comments and strings",
             "// setFlags(QCommandLineOption::HiddenFromHelp)\n/* QRandomGenerator\n"
             " QStringView */ const char *s = \"QDeadlineTimer\";\n", 0),
        ]
        for name, source, status in cases:
            with self.subTest(name):
                self.assertEqual(self.check(source)[0], status)

    def test_message_names_the_line_and_the_version(self):
        status, err = self.check("int a;\nQRandomGenerator g;\n")
        self.assertEqual(status, 1)
        self.assertEqual(err, "a.cpp:2: QRandomGenerator is Qt 5.10, outside a version guard: "
                              "QRandomGenerator g;\n")

    def test_the_sources_pass(self):
        result = subprocess.run([sys.executable, CHECK], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
