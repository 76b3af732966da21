-- Run by neovim_test.cpp like rename.lua. Edits documents without saving,
-- drops the edits as a user does (`:bdelete!`, `:edit!`) and checks that the
-- server's diagnostics follow the files on disk again.

local session = dofile(vim.fn.fnamemodify(debug.getinfo(1, "S").source:sub(2), ":h") .. "/session.lua")
local root, WAIT_MS = session.root, session.WAIT_MS
local check, finish, open = session.check, session.finish, session.open

-- The buffer the client files a document's diagnostics under, open or not.
local function buffer_of(relative)
  return vim.fn.bufadd(root .. "/" .. relative)
end

local function messages(relative)
  local texts = {}
  for _, diagnostic in ipairs(vim.diagnostic.get(buffer_of(relative))) do table.insert(texts, diagnostic.message) end
  return table.concat(texts, "; ")
end

local function wait_for(relative, wanted)
  local seen = vim.wait(WAIT_MS, function() return messages(relative) == wanted end, 20)
  check(seen, relative .. ": '" .. messages(relative) .. "', not '" .. wanted .. "'")
end

-- The start-up load has reached the client.
wait_for("broken.kiv", "Int can not be used as an object")

-- The card asks for one more parameter, unsaved; the buffer is then
-- dropped with its changes.
local card = open("components/card.kiv")
vim.api.nvim_buf_set_lines(card, 1, 2, true, { "<my-card {title: String, text: String}>" })
wait_for("index.kiv", "Missing required parameter 'text'")
vim.cmd("bdelete! " .. card)
wait_for("index.kiv", "")

-- The index imports a module that does not exist yet, unsaved; a terminal
-- then makes that module, broken; `:edit!` drops the edit.
open("index.kiv")
vim.api.nvim_buf_set_lines(0, 0, 0, true, { '<import component="extra-part" from="@/extra">' })
wait_for("index.kiv", "Module extra is not defined")
local extra = io.open(root .. "/extra.kiv", "w")
extra:write("<extra-part><p>{nothing}</p></extra-part>\n")
extra:close()
vim.cmd("edit!")
wait_for("index.kiv", "")
-- Without file events, a module made outside the editor is read once it
-- is opened.
open("extra.kiv")
wait_for("extra.kiv", "Undefined variable: nothing")
finish("ok")
