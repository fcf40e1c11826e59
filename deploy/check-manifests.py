#!/usr/bin/python3
"""Checks the manifests of deploy/kubernetes against Kubernetes' own API types, offline.

kubectl's --dry-run=client still asks an API server for the kinds it knows, so without a cluster
it checks nothing. This walks every document through the models of Debian's python3-kubernetes
(API 1.22): an unknown field, a value of the wrong type, a missing required field or a kind the
API does not have is an error, named with its path. autoscaling/v2 (1.23) is checked against
autoscaling/v2beta2, whose fields are the same.

usage: check-manifests.py FILE...     exits 1 when any document is wrong.
"""
import datetime
import re
import sys

import kubernetes.client as models
import yaml

# The API groups' versions as the models name them: apps/v1 -> V1, autoscaling/v2 -> V2beta2.
VERSIONS = {"autoscaling/v2": "V2beta2"}
SCALARS = {"str": str, "int": int, "bool": bool, "float": (int, float), "object": object,
           "datetime": (str, datetime.datetime)}


def model_for(api_version, kind):
    version = VERSIONS.get(api_version, api_version.split("/")[-1].capitalize())
    return getattr(models, f"{version}{kind}", None)


def check_value(value, type_name, where, errors):
    if value is None:
        return
    if type_name.startswith("list["):
        if not isinstance(value, list):
            errors.append(f"{where}: a list was expected")
            return
        for index, item in enumerate(value):
            check_value(item, type_name[5:-1], f"{where}[{index}]", errors)
    elif type_name.startswith("dict("):
        if not isinstance(value, dict):
            errors.append(f"{where}: a map was expected")
            return
        item_type = re.match(r"dict\(str, (.*)\)", type_name).group(1)
        for key, item in value.items():
            check_value(item, item_type, f"{where}.{key}", errors)
    elif type_name in SCALARS:
        # A quantity or an int-or-string port is "object" in the models.
        if not isinstance(value, SCALARS[type_name]) or (type_name == "int" and
                                                          isinstance(value, bool)):
            errors.append(f"{where}: {type_name} expected, not {value!r}")
    else:
        check_model(value, getattr(models, type_name), where, errors)


def check_model(value, model, where, errors):
    if not isinstance(value, dict):
        errors.append(f"{where}: an object ({model.__name__}) was expected")
        return
    fields = {json: python for python, json in model.attribute_map.items()}
    for key, item in value.items():
        if key not in fields:
            errors.append(f"{where}.{key}: no such field in {model.__name__}")
            continue
        check_value(item, model.openapi_types[fields[key]], f"{where}.{key}", errors)
    for python in required(model):
        if model.attribute_map[python] not in value:
            errors.append(f"{where}: {model.attribute_map[python]} is required in "
                          f"{model.__name__}")


def required(model):
    """The fields whose setter refuses None, as the generated models do for required ones."""
    names = []
    instance = model.__new__(model)
    instance.local_vars_configuration = models.Configuration()
    for python in model.openapi_types:
        try:
            setattr(instance, python, None)
        except ValueError:
            names.append(python)
    return names


def main(paths):
    errors = []
    count = 0
    for path in paths:
        with open(path, encoding="utf-8") as manifest:
            for number, document in enumerate(yaml.safe_load_all(manifest)):
                if not document:
                    continue
                count += 1
                where = f"{path}#{number}"
                model = model_for(document.get("apiVersion", ""), document.get("kind", ""))
                if model is None:
                    errors.append(f"{where}: unknown kind {document.get('apiVersion')} "
                                  f"{document.get('kind')}")
                    continue
                check_model(document, model, f"{where}:{document['kind']}", errors)
    for error in errors:
        print(error)
    print(f"{count} documents checked, {len(errors)} errors")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
