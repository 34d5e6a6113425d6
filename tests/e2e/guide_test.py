"""guide_test.py - the sentence check of guide.py on its own, without a server: the guide holds every sentence the
check looks for, and each of them broken in a scratch copy of the guide (one character changed where the sentence
stands in its section) is named with its section, so no sentence the tests rely on can change unnoticed.
"""
import os
import re
import tempfile
import unittest

import guide


def broken(text, section, sentence):
    """The text with the sentence's last character changed where the sentence stands in the section; None when it is
    not there."""
    start = text.find("\n## %s\n" % section)
    if start < 0:
        return None
    end = text.find("\n## ", start + 1)
    words = sentence.split()
    found = re.compile(r"\s+".join(re.escape(word) for word in words)).search(text, start, end if end > 0 else len(text))
    if not found:
        return None
    last = found.end() - 1
    return text[:last] + ("y" if text[last] == "x" else "x") + text[found.end():]


class SentenceCheck(unittest.TestCase):
    def test_the_guide_holds_every_sentence_the_tests_check(self):
        self.assertEqual(guide.guide_disagrees(), [])

    def test_each_sentence_broken_in_a_copy_is_named(self):
        with open(guide.GUIDE) as f:
            text = f.read()
        with tempfile.TemporaryDirectory(prefix="rv-guide-copy-") as folder:
            copy = os.path.join(folder, "administration.md")
            for section, sentences in guide.GUIDE_SAYS.items():
                for sentence in sentences:
                    changed = broken(text, section, sentence)
                    self.assertIsNotNone(changed, "%r not found in the section %r" % (sentence, section))
                    with open(copy, "w") as f:
                        f.write(changed)
                    failure = "the guide's section %r no longer says %r, which the test checks" % (section, sentence)
                    self.assertIn(failure, guide.guide_disagrees(copy))


if __name__ == "__main__":
    unittest.main()
