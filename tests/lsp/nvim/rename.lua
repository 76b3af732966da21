-- Run by neovim_test.cpp: `nvim --headless --clean -u NONE -c "luafile rename.lua"`
-- with KIV_BINARY, KIV_PROJECT and KIV_RESULT set. Uses the built-in LSP
-- client only; writes "ok" or the first failure to KIV_RESULT.

local kiv = os.getenv("KIV_BINARY")
local root = os.getenv("KIV_PROJECT")
local result_path = os.getenv("KIV_RESULT")
local WAIT_MS = 60000

local function finish(text)
  local file = io.open(result_path, "w")
  file:write(text)
  file:close()
  vim.cmd("qall!")
end

local function check(condition, message)
  if not condition then
    finish(message)
    error(message)
  end
end

local client_id = vim.lsp.start_client({ name = "kiv", cmd = { kiv, "lsp" }, root_dir = root })
check(client_id ~= nil, "the client did not start")

local function open(relative)
  vim.cmd("edit " .. vim.fn.fnameescape(root .. "/" .. relative))
  vim.lsp.buf_attach_client(0, client_id)
  return vim.api.nvim_get_current_buf()
end

-- Diagnostics of the start-up load reach the buffer.
local broken = open("broken.kiv")
check(vim.wait(WAIT_MS, function() return #vim.diagnostic.get(broken) > 0 end, 20), "no diagnostics for broken.kiv")
local diagnostic = vim.diagnostic.get(broken)[1]
check(diagnostic.message == "Int can not be used as an object", "diagnostic message: " .. diagnostic.message)
check(diagnostic.lnum == 1 and diagnostic.severity == vim.diagnostic.severity.ERROR, "diagnostic place or severity")

-- Hover on a parameter use: the cursor is a byte column, the request UTF-16.
open("components/card.kiv")
vim.api.nvim_win_set_cursor(0, { 4, 9 })
local answers = vim.lsp.buf_request_sync(0, "textDocument/hover", vim.lsp.util.make_position_params(), WAIT_MS)
check(answers and answers[client_id] and answers[client_id].result, "no hover answer")
check(answers[client_id].result.contents == "`title`: `String`", "hover: " .. vim.inspect(answers[client_id].result))

-- Rename the component from its reference after the emoji, apply the edit
-- to every file and write them all.
open("index.kiv")
vim.api.nvim_win_set_cursor(0, { 4, 11 })
local params = vim.lsp.util.make_position_params()
check(params.position.character == 9, "position in UTF-16: " .. params.position.character)
params.newName = "big-button"
answers = vim.lsp.buf_request_sync(0, "textDocument/rename", params, WAIT_MS)
check(answers and answers[client_id] and answers[client_id].result, "no rename answer")
local edit = answers[client_id].result
local documents = 0
for _ in pairs(edit.changes) do documents = documents + 1 end
check(documents == 3, "rename touched " .. documents .. " documents")
vim.lsp.util.apply_workspace_edit(edit, "utf-16")
vim.cmd("wall")
finish("ok")
