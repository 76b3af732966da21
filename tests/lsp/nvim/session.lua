-- What the scripts of this folder share: the paths neovim_test.cpp sets
-- (KIV_BINARY, KIV_PROJECT, KIV_RESULT), the result file, and one client of
-- `kiv lsp` on the project, with the built-in LSP client only.

local M = {}
M.root = os.getenv("KIV_PROJECT")
M.WAIT_MS = 60000
local result_path = os.getenv("KIV_RESULT")

-- Writes "ok" or the first failure to KIV_RESULT and ends Neovim.
function M.finish(text)
  local file = io.open(result_path, "w")
  file:write(text)
  file:close()
  vim.cmd("qall!")
end

function M.check(condition, message)
  if not condition then
    M.finish(message)
    error(message)
  end
end

M.client_id = vim.lsp.start_client({ name = "kiv", cmd = { os.getenv("KIV_BINARY"), "lsp" }, root_dir = M.root })
M.check(M.client_id ~= nil, "the client did not start")

-- Edits a file below the root in the current window, attached to the client.
function M.open(relative)
  vim.cmd("edit " .. vim.fn.fnameescape(M.root .. "/" .. relative))
  vim.lsp.buf_attach_client(0, M.client_id)
  return vim.api.nvim_get_current_buf()
end

return M
