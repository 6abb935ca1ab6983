#!/usr/bin/env python3
"""Writes a fixture for tools/fake-library-service.py: one account with a few valid creations and a
pairing in a chosen state. Used by tools/library-test.sh and tools/run-library-demo.sh.

    library-fixture.py OUT [--pairing pending|confirmed|denied|expired] [--token TOKEN]
                           [--creations afterglow,tidal,delay] [--serve-token TOKEN]

--token is the account's token (what a confirmed pairing hands out); --serve-token, when given, is
the token the service accepts instead (a different value makes it answer 401, as for a revoked
token). The file is replaced whole (temporary file and rename), as the service expects.
"""

import argparse
import json
import os

ACCOUNT = "5b0e7c1a-8d2f-4e3b-9a6c-1f2e3d4c5b6a"
EMAIL = "demo@example.com"

DOCUMENTS = {
    "afterglow": ("0c7d2e91-4a5b-4c6d-8e7f-9a0b1c2d3e4f", "effect", "Afterglow", 2,
                  '{"schemaVersion":2,"engine":"zevrin-modular-v1","id":"afterglow","name":"Afterglow",'
                  '"description":"Dusty tape echoes drift gently into a soft room.","modules":['
                  '{"type":"saturation","enabled":true,"values":[0.3,0.5,0.65,0.7]},'
                  '{"type":"chorus","enabled":true,"values":[0.08,0.32,0.65,0.3]},'
                  '{"type":"delay","enabled":true,"values":[0.22,0.57,0.42,0.35]},'
                  '{"type":"reverb","enabled":true,"values":[0.7,0.7,0.6,0.3]}],"macros":['
                  '{"label":"Age","module":0,"parameter":0},{"label":"Drift","module":1,"parameter":1},'
                  '{"label":"Echoes","module":2,"parameter":1},{"label":"Space","module":3,"parameter":3}],'
                  '"appearance":{"accent":"#d3f178"}}'),
    "tidal": ("1d8e3fa2-5b6c-4d7e-9f80-ab1c2d3e4f50", "instrument", "Tidal Ensemble", 1,
              '{"schemaVersion":3,"engine":"zevrin-generative-v1","id":"tidal-ensemble","name":"Tidal Ensemble",'
              '"description":"Four slow voices over a dorian ground.","modules":['
              '{"type":"chorus","enabled":true,"values":[0.2,0.4,0.5,0.3]},'
              '{"type":"reverb","enabled":false,"values":[0.6,0.5,0.4,0.35]}],"macros":['
              '{"label":"Width","module":0,"parameter":1},{"label":"Depth","module":0,"parameter":2},'
              '{"label":"Room","module":1,"parameter":0},{"label":"Wash","module":1,"parameter":3}],'
              '"appearance":{"accent":"#8fb3ff","faceplate":{"finish":"dark","fit":"cover","text":"light",'
              '"opacity":0.8,"x":50,"y":40,"colour":"#202428","image":"","imageName":""}},'
              '"generator":{"mode":"ensemble","scale":"dorian","root":9,"seed":4242,"tempo":72,'
              '"density":0.55,"evolution":0.4,"tone":0.6,"sustain":0.7,"lanes":[0.8,0.6,0.5,0.4]}}'),
    "delay": ("2e9f40b3-6c7d-4e8f-a091-bc2d3e4f5061", "effect", "First Delay", 1,
              '{"schemaVersion":1,"engine":"zevrin-delay-v1","id":"first-delay","name":"First Delay",'
              '"parameters":{"timeMs":420,"feedback":0.4,"mix":0.3},"appearance":{"accent":"#50d6c2"}}'),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--pairing", default="pending")
    parser.add_argument("--token", default="zdt_demo0123456789abcdef")
    parser.add_argument("--serve-token", default=None)
    parser.add_argument("--creations", default="afterglow,tidal")
    args = parser.parse_args()

    creations = []
    for name in filter(None, args.creations.split(",")):
        creation_id, kind, title, revision, document = DOCUMENTS[name]
        creations.append({"id": creation_id, "revision": revision, "kind": kind, "name": title,
                          "document": document})

    fixture = {
        "accounts": [{"token": args.serve_token or args.token, "accountId": ACCOUNT, "email": EMAIL,
                      "creations": creations}],
        "pairing": {"deviceCode": "c" * 64, "userCode": "WXYZ-2345", "state": args.pairing,
                    "account": args.token},
    }
    if args.serve_token and args.serve_token != args.token:
        # The pairing hands out args.token although the service no longer accepts it.
        fixture["pairing"]["reply"] = json.dumps({"token": args.token, "accountId": ACCOUNT, "email": EMAIL})

    temporary = args.out + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(fixture, f, indent=2)
    os.replace(temporary, args.out)


if __name__ == "__main__":
    main()
