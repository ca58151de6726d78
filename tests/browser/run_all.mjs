// Every browser test file in one process, so that one chromium serves them all (each file still runs on
// its own with the same arguments):
//
//   node tests/browser/run_all.mjs --runtime BUILD/runtime/tolvaric-runtime \
//        --project BUILD/examples/line --node-modules SOURCE/node_modules --artifacts BUILD/screenshots
import "./screen_test.mjs";
import "./history_test.mjs";
import "./panel_test.mjs";
import "./recipes_test.mjs";
import "./plant_test.mjs";
