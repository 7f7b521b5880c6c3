import { defineStore } from 'pinia'

export const AVAILABILITY = Object.freeze({ online: 0, busy: 1, offline: 2 })

// What the page knows of the signed-in agent: the layout shows it, the notices
// read it, the reports of core/agent.js keep it current. A session that ends
// takes its counts with it.
export const useAgentStore = defineStore('agent', {
  state: () => ({ availability: AVAILABILITY.online, unread: 0 }),
  actions: {
    reset() {
      this.$reset()
    },
  },
})
