import { errorText } from './api.js'
import { toast } from '../ui/toast.js'

export const CONTENT_TYPE = { text: 0, image: 1, file: 2 }

// Sends files one by one as messages of a conversation: upload, then the
// message that points at it. The first failure is shown and ends the loop.
// Resolves with how many files were sent.
export async function sendFiles(api, conversationId, files) {
  let sent = 0
  for (const file of files) {
    try {
      const form = new FormData()
      form.append('file', file)
      const { data } = await api.post('/agent/upload', form)
      const mime = typeof data?.mime === 'string' ? data.mime : ''
      await api.post(`/agent/conversations/${encodeURIComponent(conversationId)}/messages`, {
        content: data?.orig_name ?? '',
        content_type: mime.startsWith('image/') ? CONTENT_TYPE.image : CONTENT_TYPE.file,
        file_id: data?.id,
      })
      sent++
    } catch (err) {
      toast(errorText(err), 'error')
      break
    }
  }
  return sent
}
