"""Prints file.Class for every test case class of the test_*.py files named on the command line,
so that each class is a test of its own and the slow ones run side by side."""

import ast
import sys
from pathlib import Path


def cases(path):
    tree = ast.parse(path.read_text(), str(path))
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def has_tests(node, seen=()):
        if any(isinstance(item, ast.FunctionDef) and item.name.startswith("test")
               for item in node.body):
            return True
        bases = [b.id for b in node.bases if isinstance(b, ast.Name)]
        return any(b in classes and b not in seen and has_tests(classes[b], seen + (b,))
                   for b in bases)

    return [name for name, node in classes.items() if has_tests(node)]


for arg in sys.argv[1:]:
    path = Path(arg)
    for name in cases(path):
        print("%s.%s" % (path.stem, name))
