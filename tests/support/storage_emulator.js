// The object storage emulator of the command-line tools (npm firebase-tools), started on its own:
//   node storage_emulator.js <firebase-tools folder> <port> <project> <folder>
// Its own server answers every request. Only the step that evaluates storage rules is stood in
// for: the tools fetch that runtime (a Java 21 program) from outside the npm registry on first
// start. The stand-in keeps the deployment's one storage rule: a signed-in user reads and writes
// objects under "users/{own uid}/"; a download address's token opens the object to anyone, as
// the emulator itself decides before asking the rules.
"use strict";
const path = require("path");
const fs = require("fs");
const [tools, port, project, folder] = process.argv.slice(2);
const lib = (name) => require(path.join(tools, "lib", "emulator", name));
const runtime = lib("storage/rules/runtime");
// Its warnings (a refused request, a failed one) into its log.
const logger = lib("emulatorLogger").EmulatorLogger.prototype;
logger.log = function (type, text) {
  if (type === "WARN" || type === "ERROR") console.log(type, text);
};

function callerOf(token) {
  try {
    const payload = JSON.parse(Buffer.from(String(token).split(".")[1], "base64url").toString("utf8"));
    return payload.user_id || payload.sub || null;
  } catch {
    return null;
  }
}

const ownObjects = {
  verify: async ({ path: resource, token }) => {
    const uid = token ? callerOf(token) : null;
    const object = resource.replace(/^b\/[^/]+\/o\//, "");
    return { permitted: !!uid && object.startsWith(`users/${uid}/`), issues: new runtime.StorageRulesIssues() };
  },
  unload: async () => {},
};
runtime.StorageRulesRuntime.prototype.start = async function () {};
runtime.StorageRulesRuntime.prototype.stop = async function () {};
runtime.StorageRulesRuntime.prototype.loadRuleset = async function () {
  return { ruleset: ownObjects, issues: new runtime.StorageRulesIssues() };
};

const rulesFile = path.join(folder, "storage.rules");
fs.writeFileSync(rulesFile, "rules_version = '2';\n");
const { StorageEmulator } = lib("storage");
const emulator = new StorageEmulator({
  projectId: project,
  host: "127.0.0.1",
  port: Number(port),
  rules: { name: rulesFile, content: fs.readFileSync(rulesFile, "utf8") },
  auto_download: false,
});
// Registered, so that the addresses it writes into metadata name its own host and port.
lib("registry").EmulatorRegistry.start(emulator).then(
  () => console.log(`storage emulator on 127.0.0.1:${port}`),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => emulator.stop().finally(() => process.exit(0)));
