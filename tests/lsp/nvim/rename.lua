-- Run by neovim_test.cpp: `nvim --headless --clean -u NONE -c "luafile rename.lua"`
-- with KIV_BINARY, KIV_PROJECT and KIV_RESULT set (session.lua).

local session = dofile(vim.fn.fnamemodify(debug.getinfo(1, "S").source:sub(2), ":h") .. "/session.lua")
local root, WAIT_MS, client_id = session.root, session.WAIT_MS, session.client_id
local check, finish, open = session.check, session.finish, session.open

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
