#!/usr/bin/python3
"""Turns a Deployment of deploy/kubernetes into one Pod that Podman 4.3 can play.

What Podman 4.3 cannot do as a cluster does is replaced, and nothing else is changed:
- a Deployment becomes a Pod of the given name (its replicas are played one Pod at a time, since
  a second replica of a Deployment clashes with the first);
- a secret volume becomes a folder of files on the host (Podman writes a secret's values into
  the volume still base64-encoded, and leaves stringData out);
- a memory-backed emptyDir becomes a claim of the given volume (a tmpfs volume the caller made),
  since Podman backs every emptyDir with disk;
- the names of Services, which Podman does not make, go into /etc/hosts (hostAliases);
- the pod's name, given to a container by the downward API (fieldRef metadata.name), is written
  into its environment and into its arguments' $(NAME) references, which Podman leaves as they
  are;
- containers' ports are left out: Podman publishes each containerPort on the host, where the
  second pod's clashes with the first's; here every pod is reached at its own address;
- init containers are left out: Podman 4.3 starts them slowly and then fails to remove them
  when the next pod is played; the test starts the session pods once the server they wait for
  listens;
- options the image's program does not know yet are left out (--drop).

usage: render.py MANIFEST DEPLOYMENT POD_NAME [--secret NAME=DIR]... [--memory-claim VOLUME]
                 [--host NAME=IP]... [--drop OPTION]...
Prints the Pod's YAML.
"""
import argparse
import sys

import yaml


def pairs(values):
    return dict(value.split("=", 1) for value in values)


def find_deployment(path, name):
    with open(path, encoding="utf-8") as manifest:
        for document in yaml.safe_load_all(manifest):
            if document and document.get("kind") == "Deployment" and \
                    document["metadata"]["name"] == name:
                return document
    sys.exit(f"render.py: no Deployment {name} in {path}")


def replace_volumes(spec, secrets, memory_claim):
    for volume in spec.get("volumes", []):
        if "secret" in volume:
            name = volume["secret"]["secretName"]
            if name not in secrets:
                sys.exit(f"render.py: no folder given for the secret {name}")
            volume.pop("secret")
            volume["hostPath"] = {"path": secrets[name], "type": "Directory"}
        elif volume.get("emptyDir", {}).get("medium") == "Memory":
            if not memory_claim:
                sys.exit(f"render.py: the volume {volume['name']} needs --memory-claim")
            volume.pop("emptyDir")
            volume["persistentVolumeClaim"] = {"claimName": memory_claim}


def expand_pod_name(spec, pod):
    for container in spec["containers"]:
        values = {}
        for variable in container.get("env", []):
            field = variable.get("valueFrom", {}).get("fieldRef", {}).get("fieldPath")
            if field == "metadata.name":
                variable.pop("valueFrom")
                variable["value"] = pod
            if "value" in variable:
                values[variable["name"]] = variable["value"]
        args = container.get("args", [])
        for name, value in values.items():
            args = [arg.replace(f"$({name})", value) for arg in args]
        container["args"] = args


def drop_ports(spec):
    for container in spec["containers"]:
        container.pop("ports", None)


def drop_options(spec, dropped):
    for container in spec["containers"]:
        container["args"] = [arg for arg in container.get("args", [])
                             if arg.split("=", 1)[0] not in dropped]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("manifest")
    parser.add_argument("deployment")
    parser.add_argument("pod")
    parser.add_argument("--secret", action="append", default=[])
    parser.add_argument("--memory-claim")
    parser.add_argument("--host", action="append", default=[])
    parser.add_argument("--drop", action="append", default=[])
    args = parser.parse_args()

    template = find_deployment(args.manifest, args.deployment)["spec"]["template"]
    spec = template["spec"]
    replace_volumes(spec, pairs(args.secret), args.memory_claim)
    expand_pod_name(spec, args.pod)
    spec.pop("initContainers", None)
    drop_ports(spec)
    drop_options(spec, set(args.drop))
    if args.host:
        spec["hostAliases"] = [{"ip": ip, "hostnames": [name]}
                               for name, ip in pairs(args.host).items()]
    pod = {"apiVersion": "v1", "kind": "Pod",
           "metadata": {"name": args.pod, "labels": template["metadata"].get("labels", {})},
           "spec": spec}
    yaml.safe_dump(pod, sys.stdout, sort_keys=False)


if __name__ == "__main__":
    main()
