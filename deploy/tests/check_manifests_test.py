#!/usr/bin/python3
"""The manifest checker finds each kind of fault it is there for, and passes a good manifest."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(__file__), "..", "check-manifests.py")

GOOD = """
apiVersion: apps/v1
kind: Deployment
metadata: {name: d}
spec:
  selector: {matchLabels: {a: b}}
  template:
    metadata: {labels: {a: b}}
    spec:
      containers:
        - name: c
          image: i
          ports: [{containerPort: 9000}]
          resources: {limits: {cpu: "1", memory: 64Mi}}
          readinessProbe: {httpGet: {path: /health, port: 9000}}
      volumes:
        - name: shm
          emptyDir: {medium: Memory, sizeLimit: 128Mi}
"""

# (what is wrong, the change to GOOD, a word the error names)
FAULTS = [
    ("a misspelt field", ("containerPort: 9000", "containerport: 9000"), "containerport"),
    ("a field at the wrong level", ("image: i", "image: i\n          sizeLimit: 1"), "sizeLimit"),
    ("a number where a list goes", ("ports: [{containerPort: 9000}]", "ports: 9000"), "list"),
    ("a string where a number goes", ("containerPort: 9000", "containerPort: nine"), "int"),
    ("a missing required field", ("- name: c\n          image: i", "- image: i"),
     "name is required"),
    ("an unknown kind", ("kind: Deployment", "kind: Deploymnt"), "unknown kind"),
]


def run(text):
    with tempfile.NamedTemporaryFile("w", suffix=".yaml", delete=False) as manifest:
        manifest.write(text)
    try:
        return subprocess.run([sys.executable, CHECKER, manifest.name], capture_output=True,
                              text=True, check=False)
    finally:
        os.unlink(manifest.name)


class CheckManifestsTest(unittest.TestCase):
    def test_good_manifest_passes(self):
        result = run(GOOD)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_fault_is_named(self):
        for what, (old, new), named in FAULTS:
            with self.subTest(what):
                self.assertIn(old, GOOD)
                result = run(GOOD.replace(old, new, 1))
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(named, result.stdout)


if __name__ == "__main__":
    unittest.main()
